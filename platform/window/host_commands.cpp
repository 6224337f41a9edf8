/*
 * Sends one command from a host process to the device's window broker and turns the answer into a
 * bool and an error text. Each of the three commands builds a request frame, and Ask carries it
 * over a connection opened for it alone: a Hello first, then the request, then the wait for the
 * reply with the same number. Named reads the status for the two commands that address a window by
 * name; ListDeviceWindows decodes its reply itself.
 */
#include "platform/window/host_commands.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/text_codec.h"
#include "platform/window/broker_wire.h"

namespace ce::host {

using wire::Kind;
using wire::Reader;
using wire::Status;
using wire::Writer;

namespace {

// This limits a single poll in Ask; a frame that is not the reply starts the wait anew.
constexpr int kAnswerTimeoutMs = 5000;

// One request on a connection of its own; the answer's frame, or false.
bool Ask(const std::string& runFolder, const Writer& request, std::vector<std::uint8_t>* answer,
         std::string* error) {
  int fd = wire::ConnectToBroker(runFolder);
  if (fd < 0) {
    if (error) *error = "no device runs at " + runFolder + " (" + std::strerror(errno) + ")";
    return false;
  }
  Writer hello(Kind::Hello, 0);
  hello.U32(static_cast<std::uint32_t>(::getpid())).Text(u"host");
  bool sent = wire::SendFrame(fd, hello) && wire::SendFrame(fd, request);
  // Read back from the finished frame, so the number compared below is the one sent.
  const std::uint32_t id = Reader(request.Bytes().data(), request.Bytes().size()).request();
  while (sent) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !wire::ReceiveFrame(fd, *answer)) break;
    // A shorter frame cannot hold the kind and the request number.
    if (answer->size() < 8) continue;
    Reader in(answer->data(), answer->size());
    if (in.kind() == Kind::Reply && in.request() == id) {
      ::close(fd);
      return true;
    }
  }
  ::close(fd);
  if (error) *error = "the device's window broker did not answer";
  return false;
}

bool Named(const std::string& runFolder, const Writer& request, const std::u16string& name,
           std::string* error) {
  std::vector<std::uint8_t> answer;
  if (!Ask(runFolder, request, &answer, error)) return false;
  Reader in(answer.data(), answer.size());
  Status status = static_cast<Status>(in.U32());
  if (status == Status::Ok) return true;
  if (error) {
    std::string text = text::Utf8FromWide(name);
    *error = status == Status::NotFound ? (name.empty() ? "the device has no foreground window"
                                                        : "the device has no window named \"" + text + "\"")
                                        : "the device refused the request";
  }
  return false;
}

}  // namespace

bool PostToNamedWindow(const std::string& runFolder, const std::u16string& name, UINT message, WPARAM wParam,
                       LPARAM lParam, std::string* error) {
  Writer request(Kind::PostNamed, 1);
  request.Text(name).U32(message).U64(wParam).I64(lParam);
  return Named(runFolder, request, name, error);
}

bool TypeKeysInto(const std::string& runFolder, const std::u16string& name, const std::vector<BYTE>& keys,
                  std::string* error) {
  // Checked before the request is built, so too long a list types nothing at all.
  if (keys.size() > 4096) {
    if (error) *error = "at most 4096 keys can be typed at once";
    return false;
  }
  Writer request(Kind::TypeKeys, 1);
  // The count goes ahead of the keys: two keys make the numbers 2, first key, second key.
  request.Text(name).U32(static_cast<std::uint32_t>(keys.size()));
  for (BYTE key : keys) request.U32(key);
  return Named(runFolder, request, name, error);
}

bool ListDeviceWindows(const std::string& runFolder, std::vector<BrokerWindowInfo>* windows,
                       std::string* error) {
  Writer request(Kind::List, 1);
  std::vector<std::uint8_t> answer;
  if (!Ask(runFolder, request, &answer, error)) return false;
  Reader in(answer.data(), answer.size());
  in.U32();  // status
  std::uint32_t count = in.U32();
  // Reached only with a reply in hand; if the device does not answer, the caller's list stays as
  // it was.
  windows->clear();
  // The count comes from the wire, so the loop also ends when the frame runs out: a count of 50
  // with data for 3 windows stops at the fourth.
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    BrokerWindowInfo w;
    w.handle = in.U32();
    w.parent = in.U32();
    w.ownerPid = in.U32();
    w.className = in.Text();
    w.title = in.Text();
    w.visible = in.U32() != 0;
    w.enabled = in.U32() != 0;
    w.rect.left = in.I32();
    w.rect.top = in.I32();
    w.rect.right = in.I32();
    w.rect.bottom = in.I32();
    // A window cut off halfway is left out, though those before it stay in the list when the call
    // returns false.
    if (in.ok()) windows->push_back(std::move(w));
  }
  if (!in.ok()) {
    if (error) *error = "the device's window list arrived damaged";
    return false;
  }
  return true;
}

}  // namespace ce::host
