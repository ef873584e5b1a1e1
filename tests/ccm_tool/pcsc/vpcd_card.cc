// vpcd_card: a card for the tests, behind the vpcd reader driver of pcscd. It connects to the
// driver's TCP port on localhost and answers from a script.
//
//   vpcd_card SCRIPT [--port N] [--log FILE]
//
// The driver's protocol: every message is a 2-byte big-endian length and that many bytes. A
// one-byte message is a control: 0 power off, 1 power on, 2 reset, 4 asks for the ATR (answered
// with the ATR; the others are not answered). Any longer message is a command APDU, answered with
// the response APDU.
//
// The script, one rule a line, '#' comments:
//   atr HEX              the ATR (default 3B 80 80 01 01)
//   default HEX          the answer to a command no rule names (default 6D 00)
//   COMMAND => ANSWER    the answer to exactly that command
//   COMMAND => remove    no answer: the card leaves the reader (the program ends)
//   COMMAND => silent    no answer, ever: the card stays in the reader and says nothing more
// Every command received is appended to the log file as a line of upper-case hex.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "vpcd_card: " << message << "\n";
  std::exit(2);
}

Bytes parseHex(const std::string& text, const std::string& where) {
  Bytes bytes;
  int high = -1;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) die(where + ": not hex: " + text);
    const int digit =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) die(where + ": odd number of hex digits: " + text);
  return bytes;
}

std::string toHex(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

struct Script {
  Bytes atr = {0x3B, 0x80, 0x80, 0x01, 0x01};
  Bytes fallback = {0x6D, 0x00};
  std::map<Bytes, Bytes> answers;  // an empty answer: the card is removed
  std::map<Bytes, bool> silent;    // commands the card takes and never answers
};

Script readScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) die(path + ": cannot open");
  Script script;
  size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string where = path + ":" + std::to_string(number);
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (const size_t arrow = line.find("=>"); arrow != std::string::npos) {
      const std::string answer = line.substr(arrow + 2);
      const Bytes command = parseHex(line.substr(0, arrow), where);
      if (answer.find("silent") != std::string::npos) {
        script.silent[command] = true;
      } else {
        script.answers[command] =
            answer.find("remove") != std::string::npos ? Bytes() : parseHex(answer, where);
      }
    } else if (line.rfind("atr ", 0) == 0) {
      script.atr = parseHex(line.substr(4), where);
    } else if (line.rfind("default ", 0) == 0) {
      script.fallback = parseHex(line.substr(8), where);
    } else {
      die(where + ": neither a rule nor atr nor default: " + line);
    }
  }
  return script;
}

bool readAll(int socket, uint8_t* buffer, size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(socket, buffer, count);
    if (got <= 0) return false;
    buffer += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

void sendMessage(int socket, const Bytes& message) {
  Bytes framed = {static_cast<uint8_t>(message.size() >> 8),
                  static_cast<uint8_t>(message.size() & 0xFF)};
  framed.insert(framed.end(), message.begin(), message.end());
  const uint8_t* at = framed.data();
  size_t left = framed.size();
  while (left > 0) {
    const ssize_t sent = ::write(socket, at, left);
    if (sent <= 0) die("the driver closed the connection");
    at += sent;
    left -= static_cast<size_t>(sent);
  }
}

// The driver listens only once pcscd has loaded it: try for a while.
int connectToDriver(uint16_t port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  die("no vpcd driver listens on port " + std::to_string(port));
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  std::string logPath;
  uint16_t port = 35963;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--log" && i + 1 < argc) {
      logPath = argv[++i];
    } else if (scriptPath.empty()) {
      scriptPath = arg;
    } else {
      die("usage: vpcd_card SCRIPT [--port N] [--log FILE]");
    }
  }
  if (scriptPath.empty()) die("usage: vpcd_card SCRIPT [--port N] [--log FILE]");
  const Script script = readScript(scriptPath);
  std::ofstream log;
  if (!logPath.empty()) log.open(logPath, std::ios::app);

  const int driver = connectToDriver(port);
  for (;;) {
    uint8_t header[2];
    if (!readAll(driver, header, 2)) break;  // the driver went away: the card is removed
    Bytes message(static_cast<size_t>(header[0] << 8 | header[1]));
    if (!readAll(driver, message.data(), message.size())) break;
    if (message.size() == 1) {
      if (message[0] == 4) sendMessage(driver, script.atr);
      continue;
    }
    if (log.is_open()) log << toHex(message) << std::endl;
    if (script.silent.count(message) != 0) continue;  // taken, never answered
    const auto rule = script.answers.find(message);
    if (rule != script.answers.end() && rule->second.empty()) break;  // taken out of the reader
    sendMessage(driver, rule == script.answers.end() ? script.fallback : rule->second);
  }
  ::close(driver);
  return 0;
}
