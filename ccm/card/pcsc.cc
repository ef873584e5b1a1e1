#include "card/pcsc.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ccm {

std::string pcscMessage(const std::string& what, LONG result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::string message = what + ": " + pcsc_stringify_error(result) + " (" + code + ")";
  if (result == SCARD_E_NO_SERVICE) {
    message += "; is the PC/SC daemon running? Start it with `systemctl start pcscd` (or run "
               "`pcscd` as root)";
  }
  return message;
}

std::string pcscBuild() { return "pcsc-lite " TREL_PCSCLITE_VERSION; }

std::vector<ReaderState> readerStates() {
  const PcscContext context = PcscContext::establish();
  const std::vector<std::string> readers = context.readers();
  if (readers.empty()) {
    // PcscContext::readers answers an empty list for no readers; here and in connectCard that
    // becomes an error.
    throw CardError{pcscMessage("SCardListReaders", SCARD_E_NO_READERS_AVAILABLE)};
  }
  return context.states(readers);
}

namespace {

// OpenCard: the card and the context it lives in, released in that order (or, after a transmit
// that timed out, left to the process's end).
class OpenCard : public ConnectedCard {
 public:
  OpenCard(PcscContext context, const std::string& name)
      : context_(std::move(context)), card_(context_, name) {}
  OpenCard(const OpenCard&) = delete;
  OpenCard& operator=(const OpenCard&) = delete;
  ~OpenCard() override {
    if (card_.abandoned()) context_.abandon();
  }
  Bytes transmit(const Bytes& command) override { return card_.transmit(command); }
  const std::string& reader() const override { return card_.reader(); }
  const Bytes& atr() const override { return card_.atr(); }
  std::string protocolName() const override { return card_.protocolName(); }
  void reset() override { card_.reset(); }
  void setTimeout(std::chrono::milliseconds limit) override { card_.setTimeout(limit); }

 private:
  // Declared before card_ on purpose: members are built in this order and destroyed in reverse, so
  // the card is connected in a live context and disconnected before that context is released.
  PcscContext context_;
  PcscCard card_;
};

std::string quotedList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "\"" : i + 1 == names.size() ? "\" and \"" : "\", \"") + names[i];
  }
  return list + "\"";
}

}  // namespace

std::unique_ptr<ConnectedCard> connectCard(const std::string& name) {
  PcscContext context = PcscContext::establish();
  const std::vector<std::string> known = context.readers();
  if (known.empty()) {
    throw CardError{pcscMessage("SCardListReaders", SCARD_E_NO_READERS_AVAILABLE)};
  }
  const std::vector<std::string> readers = PcscContext::resolve(known, name);
  if (readers.empty()) {
    // Name the readers there are.
    throw CardError{pcscMessage("\"" + name + "\"", SCARD_E_UNKNOWN_READER) +
                    "; the readers: " + quotedList(known)};
  }
  if (readers.size() > 1) {
    throw CardError{"--reader \"" + name + "\" is a part of " +
                    std::to_string(readers.size()) + " readers' names: " + quotedList(readers) +
                    "; give more of the one meant"};
  }
  return std::make_unique<OpenCard>(std::move(context), readers.front());
}

PcscContext PcscContext::establish() {
  SCARDCONTEXT context = 0;
  const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardEstablishContext", result)};
  return PcscContext(context);
}

PcscContext::PcscContext(PcscContext&& other) noexcept : context_(other.context_) {
  // Both objects now hold the same handle; clearing the flag leaves its release to the new one
  // alone.
  other.owned_ = false;
}

PcscContext::~PcscContext() {
  if (owned_) SCardReleaseContext(context_);
}

std::vector<std::string> PcscContext::readers() const {
  // The list can grow between the call that sizes it and the call that fills it: ask again then.
  for (;;) {
    DWORD size = 0;
    // A null buffer asks only for the size, closing NULs included.
    LONG result = SCardListReaders(context_, nullptr, nullptr, &size);
    if (result == SCARD_E_NO_READERS_AVAILABLE) return {};
    if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardListReaders", result)};
    std::string names(size, '\0');
    result = SCardListReaders(context_, nullptr, names.data(), &size);
    if (result == SCARD_E_INSUFFICIENT_BUFFER) continue;
    if (result == SCARD_E_NO_READERS_AVAILABLE) return {};
    if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardListReaders", result)};
    // A multi-string: names ended by a NUL each, the list by one more.
    std::vector<std::string> list;
    // For A NUL B NUL NUL, size is 5: A is taken at 0, B at 2, and the NUL at 4 ends the loop. The
    // bound is the size the second call wrote back, since the list may have shrunk and left the
    // string longer than its content.
    for (size_t at = 0; at < size && names[at] != '\0';) {
      const size_t end = names.find('\0', at);
      list.push_back(names.substr(at, end - at));
      at = end + 1;
    }
    return list;
  }
}

std::vector<ReaderState> PcscContext::states(const std::vector<std::string>& readers) const {
  std::vector<SCARD_READERSTATE> query(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    // Borrows the caller's strings, so `readers` must stay unchanged until the status call
    // returns.
    query[i].szReader = readers[i].c_str();
    query[i].dwCurrentState = SCARD_STATE_UNAWARE;  // answers the state now, without waiting
  }
  if (!query.empty()) {
    const LONG result =
        SCardGetStatusChange(context_, 0, query.data(), static_cast<DWORD>(query.size()));
    // SCARD_E_TIMEOUT: nothing changed within no time; the states are those known.
    if (result != SCARD_S_SUCCESS && result != SCARD_E_TIMEOUT) {
      throw CardError{pcscMessage("SCardGetStatusChange", result)};
    }
  }
  std::vector<ReaderState> states;
  for (size_t i = 0; i < readers.size(); ++i) {
    const DWORD state = query[i].dwEventState;
    ReaderState reader;
    reader.name = readers[i];
    reader.present = (state & SCARD_STATE_PRESENT) != 0;
    reader.mute = (state & SCARD_STATE_MUTE) != 0;
    reader.inUse = (state & SCARD_STATE_INUSE) != 0;
    reader.exclusive = (state & SCARD_STATE_EXCLUSIVE) != 0;
    // The length is checked before copying from the fixed array; without a card, or with a length
    // beyond the array, the ATR is left unset.
    if (reader.present && query[i].cbAtr <= sizeof query[i].rgbAtr) {
      reader.atr.assign(query[i].rgbAtr, query[i].rgbAtr + query[i].cbAtr);
    }
    states.push_back(std::move(reader));
  }
  return states;
}

std::vector<std::string> PcscContext::resolve(const std::vector<std::string>& readers,
                                              const std::string& name) {
  std::vector<std::string> containing;
  for (const std::string& reader : readers) {
    if (reader == name) return {reader};
    if (reader.find(name) != std::string::npos) containing.push_back(reader);
  }
  return containing;
}

PcscCard::PcscCard(const PcscContext& context, const std::string& reader)
    : context_(context.get()), reader_(reader) {
  LONG result = SCardConnect(context.get(), reader.c_str(), SCARD_SHARE_SHARED,
                             SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
  if (result != SCARD_S_SUCCESS) {
    throw CardError{pcscMessage("SCardConnect to \"" + reader + "\"", result)};
  }
  // From here on the destructor does not run if the constructor throws: undo by hand.
  result = SCardBeginTransaction(card_);
  if (result != SCARD_S_SUCCESS) {
    SCardDisconnect(card_, SCARD_LEAVE_CARD);
    throw CardError{pcscMessage("SCardBeginTransaction", result)};
  }
  inTransaction_ = true;
  readStatus();
}

void PcscCard::readStatus() {
  BYTE atr[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atr;
  DWORD state = 0;
  DWORD protocol = 0;
  DWORD nameLength = 0;
  const LONG result = SCardStatus(card_, nullptr, &nameLength, &state, &protocol, atr, &atrLength);
  if (result == SCARD_S_SUCCESS && atrLength <= sizeof atr) atr_.assign(atr, atr + atrLength);
}

PcscCard::~PcscCard() {
  // A transmit that timed out may still hold the card in the reader layer: a call now would wait
  // for it. The process's end releases both.
  if (abandoned_) return;
  if (inTransaction_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
  SCardDisconnect(card_, SCARD_LEAVE_CARD);
}

void PcscCard::reset() {
  // Inside our transaction the reset is ours alone; other applications' handles learn of it.
  const LONG result = SCardReconnect(card_, SCARD_SHARE_SHARED,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                                     &protocol_);
  if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardReconnect (reset)", result)};
  readStatus();
}

std::string PcscCard::protocolName() const {
  switch (protocol_) {
    case SCARD_PROTOCOL_T0:
      return "T=0";
    case SCARD_PROTOCOL_T1:
      return "T=1";
    default:
      return "raw";
  }
}

namespace {

// One SCardTransmit, shared by the caller and the thread that waits in it, so that either may
// go first.
struct PendingTransmit {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Bytes command;
  Bytes response = Bytes(MAX_BUFFER_SIZE_EXTENDED);
  DWORD length = 0;
  LONG result = SCARD_S_SUCCESS;
};

LONG transmitInto(SCARDHANDLE card, DWORD protocol, const Bytes& command, Bytes& response,
                  DWORD* length) {
  const SCARD_IO_REQUEST* request = protocol == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                    : protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                    : SCARD_PCI_RAW;
  *length = static_cast<DWORD>(response.size());
  return SCardTransmit(card, request, command.data(), static_cast<DWORD>(command.size()), nullptr,
                       response.data(), length);
}

}  // namespace

Bytes PcscCard::transmit(const Bytes& command) {
  if (abandoned_) throw CardTimeout{*timeout_};
  Bytes response(MAX_BUFFER_SIZE_EXTENDED);
  DWORD length = 0;
  LONG result = SCARD_S_SUCCESS;
  if (!timeout_) {
    result = transmitInto(card_, protocol_, command, response, &length);
  } else {
    // pcsc-lite's SCardTransmit waits for the card as long as it takes: it waits on a thread of
    // its own, and the caller waits at most the time given.
    auto pending = std::make_shared<PendingTransmit>();
    pending->command = command;
    std::thread([pending, card = card_, protocol = protocol_] {
      DWORD got = 0;
      const LONG outcome = transmitInto(card, protocol, pending->command, pending->response, &got);
      const std::lock_guard<std::mutex> lock(pending->mutex);
      pending->length = got;
      pending->result = outcome;
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, *timeout_, [&pending] { return pending->finished; })) {
      // Cancel what the reader layer lets us cancel; its transmit may go on waiting, so the card
      // is left to the process's end.
      SCardCancel(context_);
      abandoned_ = true;
      throw CardTimeout{*timeout_};
    }
    result = pending->result;
    length = pending->length;
    response = std::move(pending->response);
  }
  if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardTransmit", result)};
  if (length < 2) {
    throw CardError{"SCardTransmit: the card answered " + std::to_string(length) +
                    (length == 1 ? " byte" : " bytes") + ", without a status word"};
  }
  response.resize(length);
  return response;
}

}  // namespace ccm
