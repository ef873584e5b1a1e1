#include "card/pcsc.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace ccm {

std::string pcscMessage(const std::string& what, LONG result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return what + ": " + pcsc_stringify_error(result) + " (" + code + ")";
}

std::string pcscBuild() { return "pcsc-lite " TREL_PCSCLITE_VERSION; }

std::vector<ReaderState> readerStates() {
  const PcscContext context = PcscContext::establish();
  const std::vector<std::string> readers = context.readers();
  if (readers.empty()) {
    throw CardError{pcscMessage("SCardListReaders", SCARD_E_NO_READERS_AVAILABLE)};
  }
  return context.states(readers);
}

namespace {

// OpenCard: the card and the context it lives in, released in that order.
class OpenCard : public ConnectedCard {
 public:
  OpenCard(PcscContext context, const std::string& name)
      : context_(std::move(context)), card_(context_, name) {}
  Bytes transmit(const Bytes& command) override { return card_.transmit(command); }
  const std::string& reader() const override { return card_.reader(); }
  const Bytes& atr() const override { return card_.atr(); }
  std::string protocolName() const override { return card_.protocolName(); }

 private:
  PcscContext context_;
  PcscCard card_;
};

}  // namespace

std::unique_ptr<ConnectedCard> connectCard(const std::string& name) {
  PcscContext context = PcscContext::establish();
  const std::vector<std::string> known = context.readers();
  if (known.empty()) {
    throw CardError{pcscMessage("SCardListReaders", SCARD_E_NO_READERS_AVAILABLE)};
  }
  const std::optional<std::string> reader = PcscContext::resolve(known, name);
  if (!reader) {
    // Name the readers there are: the name may be a part of none or of more than one of them.
    std::string list;
    for (const std::string& each : known) list += (list.empty() ? "\"" : ", \"") + each + "\"";
    throw CardError{pcscMessage("\"" + name + "\"", SCARD_E_UNKNOWN_READER) +
                    "; the readers: " + list};
  }
  return std::make_unique<OpenCard>(std::move(context), *reader);
}

PcscContext PcscContext::establish() {
  SCARDCONTEXT context = 0;
  const LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardEstablishContext", result)};
  return PcscContext(context);
}

PcscContext::PcscContext(PcscContext&& other) noexcept : context_(other.context_) {
  other.owned_ = false;
}

PcscContext::~PcscContext() {
  if (owned_) SCardReleaseContext(context_);
}

std::vector<std::string> PcscContext::readers() const {
  // The list can grow between the call that sizes it and the call that fills it: ask again then.
  for (;;) {
    DWORD size = 0;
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
    if (reader.present && query[i].cbAtr <= sizeof query[i].rgbAtr) {
      reader.atr.assign(query[i].rgbAtr, query[i].rgbAtr + query[i].cbAtr);
    }
    states.push_back(std::move(reader));
  }
  return states;
}

std::optional<std::string> PcscContext::resolve(const std::vector<std::string>& readers,
                                                const std::string& name) {
  std::vector<std::string> containing;
  for (const std::string& reader : readers) {
    if (reader == name) return reader;
    if (reader.find(name) != std::string::npos) containing.push_back(reader);
  }
  if (containing.size() != 1) return std::nullopt;
  return containing[0];
}

PcscCard::PcscCard(const PcscContext& context, const std::string& reader) : reader_(reader) {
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
  BYTE atr[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atr;
  DWORD state = 0;
  DWORD protocol = 0;
  DWORD nameLength = 0;
  result = SCardStatus(card_, nullptr, &nameLength, &state, &protocol, atr, &atrLength);
  if (result == SCARD_S_SUCCESS && atrLength <= sizeof atr) atr_.assign(atr, atr + atrLength);
}

PcscCard::~PcscCard() {
  if (inTransaction_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
  SCardDisconnect(card_, SCARD_LEAVE_CARD);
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

Bytes PcscCard::transmit(const Bytes& command) {
  const SCARD_IO_REQUEST* request = protocol_ == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                    : protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                     : SCARD_PCI_RAW;
  Bytes response(MAX_BUFFER_SIZE_EXTENDED);
  DWORD length = static_cast<DWORD>(response.size());
  const LONG result =
      SCardTransmit(card_, request, command.data(), static_cast<DWORD>(command.size()), nullptr,
                    response.data(), &length);
  if (result != SCARD_S_SUCCESS) throw CardError{pcscMessage("SCardTransmit", result)};
  if (length < 2) {
    throw CardError{"SCardTransmit: the card answered " + std::to_string(length) +
                    (length == 1 ? " byte" : " bytes") + ", without a status word"};
  }
  response.resize(length);
  return response;
}

}  // namespace ccm
