// PC/SC through pcsc-lite: the resource manager's context, the readers it knows and a card in one
// of them, each held by a move-only owner that releases it on every path. Every failure is a
// CardError carrying PC/SC's own message (pcsc_stringify_error) and the call that failed.
#ifndef CCM_CARD_PCSC_H_
#define CCM_CARD_PCSC_H_

#include <winscard.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "card/card_access.h"

namespace ccm {

// PcscContext: an established context of the resource manager, released by the destructor.
class PcscContext {
 public:
  // establish connects to the resource manager; CardError when it is not running.
  static PcscContext establish();
  PcscContext(PcscContext&& other) noexcept;
  PcscContext& operator=(PcscContext&&) = delete;
  PcscContext(const PcscContext&) = delete;
  ~PcscContext();

  // readers answers the readers' names as PC/SC lists them; empty when there are none.
  std::vector<std::string> readers() const;
  // states answers the present state of each reader, without waiting and without connecting.
  std::vector<ReaderState> states(const std::vector<std::string>& readers) const;
  // resolve answers the readers of `readers` meant by `name`: the reader of that exact name, else
  // every reader whose name contains it (one is the reader meant; none or several, an error).
  static std::vector<std::string> resolve(const std::vector<std::string>& readers,
                                          const std::string& name);

  SCARDCONTEXT get() const { return context_; }
  // abandon leaves the context to the process's end: a call on it may still be under way.
  void abandon() { owned_ = false; }

 private:
  explicit PcscContext(SCARDCONTEXT context) : context_(context) {}
  SCARDCONTEXT context_;
  bool owned_ = true;
};

// PcscCard: a card connected in shared mode (T=0 or T=1, as the card offers), inside one PC/SC
// transaction for the card's whole life, so no other application's APDU comes between two of
// ours. The destructor ends the transaction and disconnects, leaving the card powered.
class PcscCard : public ConnectedCard {
 public:
  PcscCard(const PcscContext& context, const std::string& reader);
  PcscCard(const PcscCard&) = delete;
  PcscCard& operator=(const PcscCard&) = delete;
  ~PcscCard() override;

  Bytes transmit(const Bytes& command) override;

  const std::string& reader() const override { return reader_; }
  const Bytes& atr() const override { return atr_; }
  std::string protocolName() const override;
  void reset() override;
  void setTimeout(std::chrono::milliseconds limit) override { timeout_ = limit; }
  // abandoned: a transmit timed out and may still be under way; nothing is released.
  bool abandoned() const { return abandoned_; }

 private:
  void readStatus();

  SCARDCONTEXT context_;
  std::string reader_;
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  bool inTransaction_ = false;
  Bytes atr_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool abandoned_ = false;
};

// pcscMessage writes a failed call's result as "what: PC/SC's message (0x8010000C)", and how to
// start the PC/SC service where it is not running.
std::string pcscMessage(const std::string& what, LONG result);

}  // namespace ccm

#endif  // CCM_CARD_PCSC_H_
