/*
 * Serves a device's state and controls over HTTP, as JSON, PNG images and an event stream.
 * AddConsoleRoutes hooks Guard in front of the routes, and a request that passes it goes to a
 * handler, which answers through Reply or, for an error, Fail. State is read afresh from the files
 * under the root folder or taken from the shared watch; actions go out as panel request lines,
 * typed keys or a job sent to the raw print port. Waits and event streams hold a request open, so
 * they draw on shared counters with fixed limits and sleep on the watch's versions until something
 * changes.
 */
#include "device/console/console_api.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "device/console/root_view.h"
#include "device/device_processes.h"
#include "platform/base/host_time.h"
#include "platform/base/text_codec.h"
#include "platform/window/host_commands.h"
#include "platform/window/typed_keys.h"
#include "tools/plovenctl/device_link.h"

namespace device::console {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long an event stream stays silent before it sends a keep-alive
// comment. A client that went away is found by the second write after it
// left, so its stream's place comes free within about twice this.
constexpr auto kStreamKeepAlive = 3s;
// Log lines and pieces an event stream sends at most at once.
constexpr std::size_t kStreamLogLines = 500;
// Pieces of paper in one listing: the default for a request without a limit, and the fixed limit
// for the event stream.
constexpr std::size_t kListLimit = 200;
// A click of the button is a short press; a hold is long enough for the
// device to see a long press (it judges one between one and two seconds).
constexpr int kClickMs = 250;
constexpr int kHoldMs = 2500;
// The handler sleeps through the press, so this also bounds how long one request can keep its
// thread busy.
constexpr int kLongestPressMs = 10000;
constexpr int kDefaultWaitSeconds = 30;
// Keys typed by one request, at most (the window broker takes no more).
constexpr std::size_t kMostKeys = 4096;

// dump() throws on a string that is not valid UTF-8, so text put into body has to be UTF-8
// already.
void Reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump() + "\n", "application/json");
}

// Sends an error as JSON. The reason and status are written last and replace keys of the same name
// in extra, which carries further facts for the client, such as the list of actions or the state a
// wait had reached. It returns nothing, so a handler can leave with "return Fail(...)".
void Fail(httplib::Response& response, int status, const std::string& reason, json extra = json::object()) {
  extra["error"] = reason;
  extra["status"] = status;
  Reply(response, status, extra);
}

// A whole non-negative number of at most 9 digits; nullopt otherwise.
std::optional<int> Number(const std::string& text) {
  // Nine digits keep stoi within an int: the largest, 999999999, is below 2147483647. A sign, a
  // space or a decimal point is refused, while leading zeros pass, so "007" gives 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(text);
}

// Counts one long request (event stream or wait) while it lives; refuses
// when there are too many already.
class LongRequest {
 public:
  LongRequest(std::atomic<int>& counter, int limit) : counter_(counter) {
    // Counts first and judges the result, so two requests that arrive together cannot both take
    // the last place. With a limit of 2 and two held, the third raises the counter to 3, is
    // refused and puts it back to 2.
    held_ = ++counter_ <= limit;
    if (!held_) --counter_;
  }
  ~LongRequest() {
    if (held_) --counter_;
  }
  // A copy would give the same place back twice, so holders that need to share one use a
  // shared_ptr.
  LongRequest(const LongRequest&) = delete;
  LongRequest& operator=(const LongRequest&) = delete;
  bool held() const { return held_; }
  void Release() { held_ = false; }

 private:
  // Held by reference: the counter must outlive each request that counts on it.
  std::atomic<int>& counter_;
  bool held_ = false;
};

// Parses with exceptions off, so malformed text gives a discarded value and not a throw.
json PanelState(DeviceWatch& watch) { return json::parse(watch.PanelState(), nullptr, false); }

// Lists pieces with the traces that belong to each. Traces are first sorted by the piece they
// name; those that name none belong to paper still on the roll, which is the entry with number 0.
json PaperJson(const RootPaths& paths, std::size_t limit) {
  const std::vector<PaperPiece> pieces = ListPaper(paths.paper);
  const std::vector<TraceFile> traces = ListTraces(paths.paper, pieces);
  std::map<std::string, json> tracesOf;
  json onRoll = json::array();
  for (const TraceFile& trace : traces) {
    json item = {{"name", trace.name}, {"job", trace.job}, {"url", "/api/v1/traces/" + trace.name}};
    if (trace.piece.empty())
      onRoll.push_back(item);
    else
      tracesOf[trace.piece].push_back(item);
  }
  json list = json::array();
  int count = 0;
  for (const PaperPiece& piece : pieces) {
    // Counts cut pieces only; the roll is listed but has number 0.
    if (piece.number != 0) ++count;
    // Goes on with the loop rather than leaving it, so count covers the pieces beyond the limit
    // too. With 250 cut pieces and a limit of 200, the list has 200 entries and count is 250.
    if (list.size() >= limit) continue;
    json item = {{"name", piece.name},
                 {"number", piece.number},
                 {"cut", piece.cut},
                 {"bytes", piece.bytes},
                 {"writtenAt", ce::host::IsoUtcTime(piece.writtenMs)},
                 {"url", "/api/v1/paper/" + piece.name}};
    // The contains() test comes first because operator[] would add an empty entry to the map for a
    // piece without traces; such a piece gets an empty array, never null.
    item["traces"] =
        piece.number != 0 && tracesOf.contains(piece.name) ? tracesOf[piece.name] : json::array();
    if (piece.number == 0) item["traces"] = onRoll;
    list.push_back(std::move(item));
  }
  return {{"count", count}, {"pieces", list}, {"tracesOnRoll", onRoll}};
}

json SpoolJson(const RootPaths& paths) {
  const SpoolContents spool = ReadSpool(paths);
  json jobs = json::array();
  for (const SpoolJob& job : spool.jobs)
    jobs.push_back({{"number", job.number}, {"bytes", job.bytes}, {"ready", job.ready}});
  return {{"jobs", jobs},
          {"printing", spool.printing.empty() ? json(nullptr) : json(spool.printing)},
          {"empty", spool.Empty()}};
}

// Gives a slice of the event log together with the cursor to carry on from: a client sends "next"
// back as "after".
json LogJson(const RootPaths& paths, std::size_t after, std::size_t limit) {
  const LogSlice slice = ReadEventLog(paths, after, limit);
  json entries = json::array();
  for (const LogEntry& e : slice.entries)
    entries.push_back(
        {{"line", e.line}, {"code", e.code}, {"date", e.date}, {"time", e.time}, {"text", e.text}});
  const std::size_t next = slice.entries.empty() ? std::max(after, slice.lines) : slice.entries.back().line;
  return {{"entries", entries}, {"lines", slice.lines}, {"next", next}};
}

json SettingsJson(const RootPaths& paths) {
  const std::optional<int> lang = ReadLanguage(paths);
  // "lang" is null when no setting could be read, but "language" still names one: 0 is "en", and
  // other numbers or a missing setting count as "ru".
  return {{"lang", lang ? json(*lang) : json(nullptr)}, {"language", lang && *lang == 0 ? "en" : "ru"}};
}

// The device's state in one word, from what the console can see: the
// mechanism's sensors, the spool, and whether the spooler runs and has
// started.
std::string StateWord(const json& panel, const json& spool, bool spoolerRunning) {
  // The first test that holds decides, so the order is the ranking: a jammed cutter hides an open
  // lid, and paper that has run out is reported even while jobs wait in the spool.
  if (!spoolerRunning) return "starting";
  const json sensors = panel.value("sensors", json::object());
  const json cutter = panel.value("cutter", json::object());
  if (cutter.value("jammed", false)) return "cutter-jam";
  if (sensors.value("lid", std::string("closed")) == "open") return "lid-open";
  if (sensors.value("paperOut", false)) return "paper-out";
  const json motor = panel.value("motor", json::object());
  // An empty spool is not enough for "ready": while the motor is energised or the cutter runs, the
  // device still counts as printing.
  if (!spool.value("empty", true) || motor.value("energised", false) || cutter.value("running", false))
    return "printing";
  return "ready";
}

json StatusJson(ConsoleApi::Context& c) {
  const RootPaths& paths = c.config.paths;
  const json panel = PanelState(c.watch);
  const json spool = SpoolJson(paths);
  // A list, because more than one process may match under this root; the reply gives each pid.
  const std::vector<DeviceProcess> spoolers = FindDeviceProcesses(paths.root, "KSpooler.exe");
  // The spooler takes jobs once its start line is in the event log (which
  // every boot starts anew).
  bool started = false;
  // Reads the log from its first line without a limit, as the start line may lie far behind the
  // newest entries.
  for (const LogEntry& entry : ReadEventLog(paths, 0, SIZE_MAX).entries)
    started = started || entry.code == "STRT";
  json pids = json::array();
  for (const DeviceProcess& p : spoolers) pids.push_back(p.pid);
  const std::vector<PaperPiece> pieces = ListPaper(paths.paper);
  json latest = nullptr;
  int count = 0;
  for (const PaperPiece& piece : pieces) {
    if (piece.number == 0) continue;
    // Takes the name of the first numbered piece in ListPaper's order and counts in the same step.
    // For the roll, then pieces A and B, latest is A and count is 2; without cut pieces latest
    // stays null.
    if (count++ == 0) latest = piece.name;
  }
  std::uint32_t changes = 0;
  // Called for the change number alone; the picture is dropped, and a client fetches it from the
  // URL in the reply.
  c.watch.ScreenPng(&changes);
  // The word needs both a spooler process and its start line, so a process that is up but has not
  // logged its start still reads "starting". The two facts are also given separately under
  // "spooler".
  json status = {{"state", StateWord(panel, spool, !spoolers.empty() && started)},
                 {"spooler", {{"running", !spoolers.empty()}, {"started", started}, {"pids", pids}}},
                 {"settings", SettingsJson(paths)},
                 {"spool", spool},
                 {"paper", {{"count", count}, {"latest", latest}}},
                 {"screen", {{"changes", changes}, {"url", "/api/v1/screen.png"}}},
                 {"root", paths.root}};
  if (panel.is_object()) {
    status["sensors"] = panel.value("sensors", json::object());
    status["indicators"] = panel.value("indicators", json::array());
    status["mechanism"] = panel;
  }
  return status;
}

// The panel actions: the console's word pair and the panel request line.
struct PanelAction {
  const char* control;
  const char* value;
  // Null marks an action that is no single request: HandlePanel makes it from a press, a pause and
  // a release.
  const char* request;
};
constexpr PanelAction kPanelActions[] = {
    {"lid", "open", "lid open"},
    {"lid", "closed", "lid closed"},
    {"paper-out", "on", "paper-out on"},
    {"paper-out", "off", "paper-out off"},
    {"near-end", "on", "near-end on"},
    {"near-end", "off", "near-end off"},
    {"jam", "on", "jam on"},
    {"jam", "off", "jam off"},
    {"button", "press", "button press"},
    {"button", "release", "button release"},
    {"button", "click", nullptr},
    {"button", "hold", nullptr},
};

// The actions in the form of the URL's tail, such as "lid/open", sent along with an error so that
// the client sees what it may ask for.
json ActionList() {
  json list = json::array();
  for (const PanelAction& a : kPanelActions) list.push_back(std::string(a.control) + "/" + a.value);
  return list;
}

// Sends one line to the mechanism and returns true if its JSON answer has "ok" true. The error
// text is written only on failure.
bool PanelRequest(ConsoleApi::Context& c, const std::string& line, std::string* error) {
  // With no panel function configured the reply is empty, which does not parse and so ends as "did
  // not answer" below.
  const std::string reply = c.config.panel ? c.config.panel(line) : std::string();
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) {
    *error = "the mechanism did not answer";
    return false;
  }
  if (!parsed.value("ok", false)) {
    *error = parsed.value("error", std::string("the mechanism refused '" + line + "'"));
    return false;
  }
  return true;
}

// Runs one panel action. It is reached from the panel route and also from Guard, which calls it
// directly for a POST without a body.
void HandlePanel(ConsoleApi::Context& c, const std::string& control, const std::string& value,
                 const httplib::Request& request, httplib::Response& response) {
  const PanelAction* action = nullptr;
  for (const PanelAction& a : kPanelActions)
    if (control == a.control && value == a.value) action = &a;
  if (action == nullptr)
    return Fail(response, 400, "unknown panel action '" + control + "/" + value + "'",
                {{"actions", ActionList()}});
  std::string error;
  if (action->request != nullptr) {
    if (!PanelRequest(c, action->request, &error)) return Fail(response, 503, error);
  } else {
    int ms = value == "click" ? kClickMs : kHoldMs;
    // The length applies to click and hold only and replaces their defaults: a click with ms=700
    // lasts 700 ms. It is checked before the press, so a wrong value leaves the button untouched.
    if (request.has_param("ms")) {
      const std::optional<int> asked = Number(request.get_param_value("ms"));
      if (!asked || *asked < 1 || *asked > kLongestPressMs)
        return Fail(response, 400, "ms: a press of 1 to " + std::to_string(kLongestPressMs) + " ms");
      ms = *asked;
    }
    if (!PanelRequest(c, "button press", &error)) return Fail(response, 503, error);
    // The pause runs in the handler itself, so the client gets its answer after the button has
    // been released, not when it goes down.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (!PanelRequest(c, "button release", &error)) return Fail(response, 503, error);
  }
  Reply(response, 200, {{"ok", true}, {"action", control + "/" + value}, {"state", PanelState(c.watch)}});
}

// Types keys into a window of the device. The body is either a JSON object with "key" or "text",
// or else plain text that is typed as it stands.
void HandleKeys(ConsoleApi::Context& c, const httplib::Request& request, httplib::Response& response) {
  std::string text;
  bool front = false;
  const json body = json::parse(request.body, nullptr, false);
  // Tests for an object, not just for valid JSON: the body 123 parses as a number, yet it is meant
  // as text and goes to the plain branch.
  if (body.is_object()) {
    if (body.contains("key") && body["key"].is_string()) {
      // One named key is put in the braces that ParseTypedKeys expects, so "Enter" becomes
      // "{Enter}". If both fields are given, "key" wins over "text".
      text = "{" + body["key"].get<std::string>() + "}";
      // A brace inside the name would break the one-key rule: "Enter}{Esc" would turn into
      // "{Enter}{Esc}", two keys.
      if (body["key"].get<std::string>().find_first_of("{}") != std::string::npos)
        return Fail(response, 400, "key: a key name without braces (Enter, Esc, Up, Down, F11, …)");
    } else if (body.contains("text") && body["text"].is_string()) {
      text = body["text"].get<std::string>();
    } else {
      return Fail(response, 400, R"(give {"text": "..."} or {"key": "Enter"})");
    }
    front = body.value("front", false);
  } else {
    text = request.body;  // plain text
  }
  if (text.empty()) return Fail(response, 400, "no keys to type");
  std::string error;
  const std::optional<std::vector<ce::BYTE>> keys = ce::host::ParseTypedKeys(text, &error);
  if (!keys) return Fail(response, 400, error);
  // The limit is on the parsed keys, not on the length of the text, as a named key takes several
  // characters to write.
  if (keys->size() > kMostKeys)
    return Fail(response, 400, "at most " + std::to_string(kMostKeys) + " keys at once");
  const std::u16string window = front ? u"" : u"KSPOOLER";
  if (!ce::host::TypeKeysInto(c.config.paths.run, window, *keys, &error)) return Fail(response, 503, error);
  Reply(response, 200, {{"ok", true}, {"keys", keys->size()}, {"window", front ? "foreground" : "KSPOOLER"}});
}

// Sends a job to the raw print port and answers once the device has closed the connection. The job
// is taken by value because an encoding may replace it with its converted bytes.
void HandleJob(ConsoleApi::Context& c, const httplib::Request& request, httplib::Response& response,
               std::string job) {
  if (request.has_param("encoding")) {
    const std::string encoding = request.get_param_value("encoding");
    if (encoding == "cp1251")
      job = ce::text::Cp1251FromUtf8(job);
    else if (encoding == "cp866")
      job = ce::text::Cp866FromUtf8(job);
    else if (encoding != "raw")
      return Fail(response, 400,
                  "encoding: raw (the body as it is), or cp1251 or cp866 (UTF-8 text converted)");
  }
  if (job.empty()) return Fail(response, 400, "the job is empty: nothing to print");
  // Measured after the conversion, since these are the bytes the device gets: a Cyrillic letter
  // takes two bytes in UTF-8 but one in cp1251 or cp866.
  if (job.size() > kMaxJobBytes)
    return Fail(response, 413,
                "the job is " + std::to_string(job.size()) + " bytes; the device reads at most " +
                    std::to_string(kMaxJobBytes));
  // Counted before the job is sent. Counted later, a piece cut quickly could already be included,
  // and the wait link below would ask for one piece too many. With 7 pieces now, the link waits
  // for paper=8.
  const int paperBefore = CountPaper(c.config.paths.paper);
  plovenctl::Endpoint endpoint;
  endpoint.host = c.config.printHost;
  endpoint.port = c.config.printPort;
  plovenctl::DeviceLink link;
  if (!link.Connect(endpoint) || !link.Send(job))
    return Fail(response, 503, "the raw print port did not take the job: " + link.error());
  // The sending side has to be finished before the wait for the close, so that the device can tell
  // the job is complete.
  link.FinishSending();
  // The device has the job in its spool once it closes the connection.
  std::string answer;
  // The job has already gone out here, so unlike the 503 above, this failure leaves open whether
  // the device spooled it.
  if (!link.ReceiveUntilClosed(&answer))
    return Fail(response, 504, "the raw print port did not confirm the job: " + link.error());
  static const char* hex = "0123456789ABCDEF";
  std::string answerHex;
  // Shows at most the first 256 bytes of the answer, as pairs parted by spaces: 0x1B 0x40 gives
  // "1B 40". The unsigned type matters, as a negative char would give a negative index into the
  // digits.
  for (unsigned char b : answer.substr(0, 256)) {
    if (!answerHex.empty()) answerHex += ' ';
    answerHex += hex[b >> 4];
    answerHex += hex[b & 15];
  }
  // 202 and not 200: the job is spooled, but printing it is still to come. The client follows
  // "wait" to learn when paper is out.
  Reply(response, 202,
        {{"spooled", true},
         {"bytes", job.size()},
         {"spooledAt", ce::host::IsoUtcTime(ce::host::HostTimeMs())},
         {"paperBefore", paperBefore},
         {"wait", "/api/v1/wait?paper=" + std::to_string(paperBefore + 1)},
         {"answer", answerHex}});
}

// Holds the request until enough paper is there, the spool is empty, or both. "paper" is a total
// and not a number of new pieces, so a client adds to the count it knew before.
void HandleWait(ConsoleApi::Context& c, const httplib::Request& request, httplib::Response& response) {
  std::optional<int> paper;
  bool spoolEmpty = false;
  int timeout = kDefaultWaitSeconds;
  if (request.has_param("paper")) {
    paper = Number(request.get_param_value("paper"));
    if (!paper) return Fail(response, 400, "paper: a number of pieces (0 or more)");
  }
  if (request.has_param("spool")) {
    if (request.get_param_value("spool") != "empty")
      return Fail(response, 400, "spool: only 'empty' can be waited for");
    spoolEmpty = true;
  }
  if (!paper && !spoolEmpty) return Fail(response, 400, "wait for what? paper=N (pieces) or spool=empty");
  if (request.has_param("timeout")) {
    const std::optional<int> asked = Number(request.get_param_value("timeout"));
    if (!asked || *asked < 1 || *asked > kMaxWaitSeconds)
      return Fail(response, 400, "timeout: 1 to " + std::to_string(kMaxWaitSeconds) + " seconds");
    timeout = *asked;
  }
  // Taken after the parameters are checked, so a wrong request never uses up a place. The
  // destructor gives the place back on each way out of the loop.
  LongRequest slot(c.longRequests, kMaxLongRequests);
  if (!slot.held()) return Fail(response, 429, "too many waits and event streams open; try again later");
  const RootPaths& paths = c.config.paths;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  // Read before the first look at the files. A change that falls between that look and the wait
  // then differs from seen and ends the wait, where versions read later would hide it.
  Versions seen = c.watch.Current();
  for (;;) {
    const int count = CountPaper(paths.paper);
    const SpoolContents spool = ReadSpool(paths);
    // A condition that was not asked for counts as met. When both were, they must hold in the same
    // pass.
    const bool met = (!paper || count >= *paper) && (!spoolEmpty || spool.Empty());
    json state = {{"paper", {{"count", count}}}, {"spool", SpoolJson(paths)}};
    // Tested before shutdown and deadline, so a condition that comes true during the last wait
    // still counts as success.
    if (met) {
      state["met"] = true;
      return Reply(response, 200, state);
    }
    if (c.watch.Stopping()) return Fail(response, 503, "the device is shutting down", state);
    if (Clock::now() >= deadline) {
      // Builds text such as "8 pieces of paper (7 now) and an empty spool", leaving out the part
      // that was not asked for.
      std::string what =
          paper ? std::to_string(*paper) + " pieces of paper (" + std::to_string(count) + " now)" : "";
      if (spoolEmpty) what += std::string(what.empty() ? "" : " and ") + "an empty spool";
      state["met"] = false;
      return Fail(response, 408, "timed out after " + std::to_string(timeout) + " s waiting for " + what,
                  state);
    }
    // Files change without a version when the watch missed nothing but the
    // spooler's state moved; a second's slice keeps the check honest.
    seen = c.watch.WaitForChange(seen, std::min(deadline, Clock::now() + 1s));
  }
}

void HandlePaperFile(ConsoleApi::Context& c, const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.matches[1];
  // The route's pattern takes any characters, slashes included, so the name must pass this test
  // before it is joined to the folder's path.
  if (!IsPaperName(name))
    return Fail(response, 400, "'" + name + "' is not a piece of paper (NNNNNN-full-cut.png …)");
  const std::optional<std::string> png = ReadWholeFile(c.config.paths.paper + "/" + name);
  if (!png) return Fail(response, 404, "no piece " + name);
  // The parameter's presence is enough; its value is not read.
  if (request.has_param("download"))
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  // The roll's picture must be fetched anew each time, while a cut piece may be kept by the
  // browser for an hour.
  response.set_header("Cache-Control", name == "roll.png" ? "no-store" : "max-age=3600");
  response.set_content(*png, "image/png");
}

void HandleTraceFile(ConsoleApi::Context& c, const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.matches[1];
  // As with paper, the name is tested before it becomes part of a path.
  if (!IsTraceName(name)) return Fail(response, 400, "'" + name + "' is not a trace file name");
  const std::optional<std::string> trace = ReadWholeFile(c.config.paths.paper + "/trace/" + name);
  if (!trace) return Fail(response, 404, "no trace " + name);
  response.set_content(*trace, "application/json");
}

void ServePageFile(ConsoleApi::Context& c, const std::string& file, const char* type,
                   httplib::Response& response) {
  // Read from disk at each request and sent with "no-cache", so a changed page file shows at the
  // next load without a restart.
  const std::optional<std::string> content = ReadWholeFile(c.config.pageFolder + "/" + file);
  if (!content)
    return Fail(response, 404, "the console's " + file + " is missing from " + c.config.pageFolder);
  response.set_header("Cache-Control", "no-cache");
  response.set_content(*content, type);
}

// One event of a stream: "event: NAME\ndata: JSON\n\n".
bool SendEvent(httplib::DataSink& sink, const char* name, const json& data) {
  // dump() without indentation writes one line and escapes line breaks inside strings. That keeps
  // the event whole, since a bare line break would end the data field.
  const std::string event = std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
  return sink.write(event.data(), event.size());
}

json ScreenEvent(DeviceWatch& watch) {
  std::uint32_t changes = 0;
  // The picture and its change number come from one call, so they belong together. The shared_ptr
  // keeps the picture alive while it is encoded.
  const std::shared_ptr<const std::string> png = watch.ScreenPng(&changes);
  return {{"changes", changes}, {"png", "data:image/png;base64," + Base64(*png)}};
}

struct StreamState {
  // The versions up to which this client has been told of changes; the next step compares against
  // them.
  Versions seen;
  // The log cursor, taken from LogJson's "next", so later log events carry on after the lines
  // already sent.
  std::size_t logLines = 0;
  bool started = false;
};

void HandleEvents(ConsoleApi::Context c, const httplib::Request&, httplib::Response& response) {
  // A stream needs two places: one among the streams and one shared with the waits. If the second
  // is refused, the first is given back as this pointer goes away. They are shared pointers
  // because the callback below must be copyable and LongRequest is not.
  auto stream = std::make_shared<LongRequest>(c.streams, kMaxEventStreams);
  if (!stream->held())
    return Fail(response, 429,
                "too many event streams open (at most " + std::to_string(kMaxEventStreams) + ")");
  auto slot = std::make_shared<LongRequest>(c.longRequests, kMaxLongRequests);
  if (!slot->held()) return Fail(response, 429, "too many waits and event streams open; try again later");
  // Comes after both refusals, so a refused request adds no listener; the release callback at the
  // end removes this one.
  c.watch.AddListener();
  auto state = std::make_shared<StreamState>();
  response.set_header("Cache-Control", "no-store");
  // Tells an nginx proxy not to buffer the response, which would hold events back.
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider(
      "text/event-stream",
      [c, state](std::size_t, httplib::DataSink& sink) mutable {
        const RootPaths& paths = c.config.paths;
        if (c.watch.Stopping()) {
          sink.done();
          return true;
        }
        Versions now;
        if (!state->started) {
          state->started = true;
          // Versions are read before the contents. A change in between is then sent once more at
          // the next step; in the other order it would be missed.
          now = c.watch.Current();
          // A limit of 0 asks for no entries, just the line count needed to find where the tail
          // starts.
          const LogSlice all = ReadEventLog(paths, 0, 0);
          const std::size_t from = all.lines > kStreamLogLines ? all.lines - kStreamLogLines : 0;
          const json log = LogJson(paths, from, kStreamLogLines);
          state->logLines = log["next"];
          state->seen = now;
          return SendEvent(sink, "settings", SettingsJson(paths)) &&
                 SendEvent(sink, "screen", ScreenEvent(c.watch)) &&
                 SendEvent(sink, "panel", PanelState(c.watch)) &&
                 SendEvent(sink, "spool", SpoolJson(paths)) &&
                 SendEvent(sink, "paper", PaperJson(paths, kListLimit)) && SendEvent(sink, "log", log);
        }
        now = c.watch.WaitForChange(state->seen, Clock::now() + kStreamKeepAlive);
        // Tested again because the wait may have lasted seconds, and the device may have begun to
        // stop meanwhile.
        if (c.watch.Stopping()) {
          sink.done();
          return true;
        }
        const Versions was = state->seen;
        state->seen = now;
        if (now == was) return sink.write(": keep-alive\n\n", 15);
        bool ok = true;
        // Sends only the parts whose version moved. Once a write has failed, ok stays false and
        // the later parts are not sent.
        if (now.screen != was.screen) ok = ok && SendEvent(sink, "screen", ScreenEvent(c.watch));
        if (now.panel != was.panel) ok = ok && SendEvent(sink, "panel", PanelState(c.watch));
        if (now.spool != was.spool) ok = ok && SendEvent(sink, "spool", SpoolJson(paths));
        if (now.paper != was.paper) ok = ok && SendEvent(sink, "paper", PaperJson(paths, kListLimit));
        if (now.settings != was.settings) ok = ok && SendEvent(sink, "settings", SettingsJson(paths));
        if (now.log != was.log) {
          const json log = LogJson(paths, state->logLines, kStreamLogLines);
          state->logLines = log["next"];
          // The log's version can move without new lines to show; the cursor is updated all the
          // same, but no empty event is sent.
          if (!log["entries"].empty()) ok = ok && SendEvent(sink, "log", log);
        }
        return ok;
      },
      [c, stream, slot](bool) mutable { c.watch.RemoveListener(); });
}

// The name in a Host header, without its port or brackets.
std::string HostName(const std::string& host) {
  // An IPv6 address stands in brackets because it has colons itself: "[::1]:8080" gives "::1",
  // while "localhost:8080" is cut at its first colon and gives "localhost".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  return host.substr(0, host.find(':'));
}

// Loopback consoles answer only requests that name them by a loopback
// host, so that a web page of another site cannot reach them through a
// name that resolves to 127.0.0.1; a request that changes something must
// come from the console's own page (or from no page: curl sends no Origin).
httplib::Server::HandlerResponse Guard(ConsoleApi::Context& c, const httplib::Request& request,
                                       httplib::Response& response) {
  const ConsoleConfig& config = c.config;
  const std::string host = request.get_header_value("Host");
  // The host rule is for a console that listens on a loopback address; one bound to another
  // address can be reached by names not known here.
  if (IsLoopbackAddress(config.address) && !host.empty()) {
    const std::string name = HostName(host);
    if (name != "localhost" && !IsLoopbackAddress(name)) {
      Fail(response, 403, "the console answers requests to a loopback host only (Host: " + host + ")");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin")) {
    const std::string origin = request.get_header_value("Origin");
    if (origin != "http://" + host) {
      Fail(response, 403, "a request from another site's page (Origin: " + origin + ") is refused");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  // A POST with neither a length nor chunks has an empty body (curl -X POST
  // sends one); the HTTP library would refuse it, so the actions that need
  // no body are answered here.
  if (request.method == "POST" && !request.has_header("Content-Length") &&
      !request.has_header("Transfer-Encoding")) {
    // Must keep the same form as the panel route in AddConsoleRoutes, since it stands in for that
    // route here. It is static so that the pattern is compiled once.
    static const std::regex panel(R"(^/api/v1/panel/([^/]+)/([^/]+)$)");
    std::smatch m;
    if (std::regex_match(request.path, m, panel))
      HandlePanel(c, m[1], m[2], request, response);
    else
      Fail(response, 411, "this request needs a body with its length (curl --data-binary @FILE)");
    return httplib::Server::HandlerResponse::Handled;
  }
  // Lets the server go on to its routes.
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

// Turns each 3 bytes into 4 characters of 6 bits and pads the end with "=", so the output's length
// is a multiple of 4.
std::string Base64(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round to a huge number for fewer than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Goes through unsigned char so that a byte of 0x80 or more does not spread its sign over the
    // other bits. "Man" is 0x4D616E and gives "TWFu".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes are left, with zero bits in place of the rest: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Registers the routes. Each handler keeps its own copy of the context, but the counters inside
// are references, so the copies count together; what the context refers to must outlive the
// server.
void AddConsoleRoutes(httplib::Server& http, ConsoleApi::Context c) {
  // Runs before any route is looked up, and a request that Guard has handled goes no further.
  http.set_pre_routing_handler([c](const httplib::Request& request, httplib::Response& response) mutable {
    return Guard(c, request, response);
  });

  http.Get("/", [c](const httplib::Request&, httplib::Response& r) mutable {
    ServePageFile(c, "index.html", "text/html; charset=utf-8", r);
  });
  http.Get("/index.html", [c](const httplib::Request&, httplib::Response& r) mutable {
    ServePageFile(c, "index.html", "text/html; charset=utf-8", r);
  });
  http.Get("/console.js", [c](const httplib::Request&, httplib::Response& r) mutable {
    ServePageFile(c, "console.js", "text/javascript; charset=utf-8", r);
  });
  http.Get("/console.css", [c](const httplib::Request&, httplib::Response& r) mutable {
    ServePageFile(c, "console.css", "text/css; charset=utf-8", r);
  });
  http.Get("/api/v1/openapi.json", [c](const httplib::Request&, httplib::Response& r) mutable {
    ServePageFile(c, "openapi.json", "application/json", r);
  });

  http.Get("/api/v1/status",
           [c](const httplib::Request&, httplib::Response& r) mutable { Reply(r, 200, StatusJson(c)); });
  http.Get("/api/v1/paper", [c](const httplib::Request& q, httplib::Response& r) mutable {
    std::size_t limit = kListLimit;
    if (q.has_param("limit")) {
      const std::optional<int> asked = Number(q.get_param_value("limit"));
      if (!asked || *asked < 1) return Fail(r, 400, "limit: a number of pieces (1 or more)");
      limit = static_cast<std::size_t>(*asked);
    }
    Reply(r, 200, PaperJson(c.config.paths, limit));
  });
  http.Get(R"(/api/v1/paper/(.+))",
           [c](const httplib::Request& q, httplib::Response& r) mutable { HandlePaperFile(c, q, r); });
  http.Get("/api/v1/traces", [c](const httplib::Request&, httplib::Response& r) mutable {
    const RootPaths& paths = c.config.paths;
    json list = json::array();
    // ListTraces needs the list of pieces to tell which one a trace belongs to; a trace without a
    // piece is given as null.
    for (const TraceFile& t : ListTraces(paths.paper, ListPaper(paths.paper)))
      list.push_back({{"name", t.name},
                      {"job", t.job},
                      {"endedAt", ce::host::IsoUtcTime(t.endedMs)},
                      {"piece", t.piece.empty() ? json(nullptr) : json(t.piece)},
                      {"url", "/api/v1/traces/" + t.name}});
    Reply(r, 200, {{"traces", list}});
  });
  http.Get(R"(/api/v1/traces/(.+))",
           [c](const httplib::Request& q, httplib::Response& r) mutable { HandleTraceFile(c, q, r); });
  http.Get("/api/v1/spool", [c](const httplib::Request&, httplib::Response& r) mutable {
    Reply(r, 200, SpoolJson(c.config.paths));
  });
  http.Get("/api/v1/log", [c](const httplib::Request& q, httplib::Response& r) mutable {
    std::size_t after = 0, limit = 1000;
    // To follow the log, a client passes the "next" of its last reply here.
    if (q.has_param("after")) {
      const std::optional<int> v = Number(q.get_param_value("after"));
      if (!v) return Fail(r, 400, "after: a line number (0 or more)");
      after = static_cast<std::size_t>(*v);
    }
    if (q.has_param("limit")) {
      const std::optional<int> v = Number(q.get_param_value("limit"));
      if (!v || *v < 1 || *v > 10000) return Fail(r, 400, "limit: 1 to 10000 lines");
      limit = static_cast<std::size_t>(*v);
    }
    Reply(r, 200, LogJson(c.config.paths, after, limit));
  });
  http.Get("/api/v1/screen.png", [c](const httplib::Request&, httplib::Response& r) mutable {
    std::uint32_t changes = 0;
    const std::shared_ptr<const std::string> png = c.watch.ScreenPng(&changes);
    if (png->empty()) return Fail(r, 503, "the screen could not be encoded");
    r.set_header("Cache-Control", "no-store");
    // The change number of this very picture, which a client can compare with the one in the
    // status or in a screen event.
    r.set_header("X-Screen-Changes", std::to_string(changes));
    r.set_content(*png, "image/png");
  });
  // HandleEvents takes the context by value, as its stream outlives this call.
  http.Get("/api/v1/events", [c](const httplib::Request& q, httplib::Response& r) { HandleEvents(c, q, r); });
  http.Get("/api/v1/wait",
           [c](const httplib::Request& q, httplib::Response& r) mutable { HandleWait(c, q, r); });

  // The job is read as it comes, whatever its Content-Type says: curl sends
  // --data-binary as a form, which the library would parse (and refuse past
  // 8 KiB).
  http.Post("/api/v1/jobs", [c](const httplib::Request& q, httplib::Response& r,
                                const httplib::ContentReader& reader) mutable {
    std::string job;
    // Refuses by the announced length before reading anything. A chunked body announces none and
    // passes here, to be caught by the running count below.
    bool tooLarge = std::strtoull(q.get_header_value("Content-Length").c_str(), nullptr, 10) > kMaxJobBytes;
    const bool whole = !tooLarge && reader([&](const char* data, std::size_t length) {
      // Tested before the piece is added, so the job in memory never grows past the limit;
      // returning false stops the reading.
      if (job.size() + length > kMaxJobBytes) {
        tooLarge = true;
        return false;
      }
      job.append(data, length);
      return true;
    });
    // Must come before the test of whole, which is false as well when the limit stopped the
    // reading; the client would otherwise get 400 in place of 413.
    if (tooLarge)
      return Fail(r, 413,
                  "the job is larger than " + std::to_string(kMaxJobBytes) +
                      " bytes, the most of a job the device reads");
    if (!whole) return Fail(r, 400, "the job did not arrive whole");
    HandleJob(c, q, r, std::move(job));
  });
  http.Post(R"(/api/v1/panel/([^/]+)/([^/]+))", [c](const httplib::Request& q, httplib::Response& r) mutable {
    HandlePanel(c, q.matches[1], q.matches[2], q, r);
  });
  // Catches panel paths that lack a value, such as /api/v1/panel or /api/v1/panel/lid, and answers
  // with the list of actions.
  http.Post(R"(/api/v1/panel/?([^/]*))", [](const httplib::Request& q, httplib::Response& r) {
    Fail(r, 400, "a panel action is /api/v1/panel/CONTROL/VALUE (" + q.path + " names none)",
         {{"actions", ActionList()}});
  });
  http.Post("/api/v1/keys",
            [c](const httplib::Request& q, httplib::Response& r) mutable { HandleKeys(c, q, r); });
}

}  // namespace device::console
