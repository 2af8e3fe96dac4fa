/*
 * Renders a snapshot of the run's status for its different readers: JSON, metrics text, an HTML
 * page, a line for a status bar and a few lines for a console. AnswerStatusRequest picks the form
 * by the request's path, and the JSON, the metrics and the page take their verdict from the
 * snapshot's Problems, so they agree on it. Nothing here keeps state or takes a lock, as a
 * snapshot is a copy. StatusSummary works the other way round: it reads the text that StatusJson
 * wrote, so the field names of the two must change together.
 */
#include "status/StatusReport.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace {

using nlohmann::json;

// Whole seconds. The times are wall-clock times, so the result is negative when the clock was set
// back between them.
std::int64_t SecondsBetween(TStatusTime from, TStatusTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// An absent time becomes null, not an empty string, so a reader can test for it without looking at
// the text.
json TimeJson(const std::optional<TStatusTime>& time) {
  return time ? json(FormatDateTime(*time)) : json(nullptr);
}

// These words are part of the JSON's format: StatusSummary compares the state with "off" to leave
// out its FIAS line.
std::string_view FiasStateName(TFiasLinkState state) {
  switch (state) {
    case TFiasLinkState::Off:
      return "off";
    case TFiasLinkState::Starting:
      return "starting";
    case TFiasLinkState::Linked:
      return "linked";
    case TFiasLinkState::Down:
      return "down";
  }
  // Reached only for a value outside the enumeration, since each of its four values returns above.
  return "off";
}

json OperationJson(const std::optional<TEncoderOperation>& operation) {
  if (!operation)
    return nullptr;
  // The library makes an object of a braced list whose elements are all pairs that begin with a
  // string.
  return {{"name", operation->Name},
          {"room", operation->Room},
          {"time", FormatDateTime(operation->Time)},
          {"ok", operation->Ok},
          {"text", operation->Text}};
}

// The state of an encoder in a word.
std::string_view EncoderStateName(const TEncoderState& encoder) {
  // The order decides: an encoder whose host is down while an operation is still recorded as
  // running is "host down", not "busy". The first three tests are those of Problems, in the same
  // order, so an encoder listed there is never called busy or ready. EncoderStateText repeats this
  // order and must change with it.
  if (!encoder.HostRunning)
    return "host down";
  if (encoder.NotAnswering)
    return "not answering";
  if (!encoder.PortOpen)
    return "port closed";
  if (encoder.Running)
    return "busy";
  return "ready";
}

// Gives the same name as the alerts and Problems do, so that a row, a log line and a problem can
// be matched. The index counts from zero, the name from one.
std::string EncoderName(const TEncoderState& encoder, std::size_t index) {
  return encoder.KeyCoder.empty() ? std::to_string(index + 1) : encoder.KeyCoder;
}

// A value for a label of the text format: backslash, quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string value;
  for (const char c : text) {
    // The backslash goes in front and the character itself follows below, so one quote becomes two
    // characters.
    if (c == '\\' || c == '"')
      value += '\\';
    // A raw line feed would end the sample's line in the middle of its label, so it is replaced by
    // a backslash and the letter n, and the character itself is skipped.
    if (c == '\n') {
      value += "\\n";
      continue;
    }
    value += c;
  }
  return value;
}

// The text format, one family at a time.
class TMetrics {
 public:
  // Keeps the name for the samples that follow, so Family must be called before the Value calls
  // that belong to it. The help text is written as given and must therefore stay on one line.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  // The labels are written as given between the braces, so their values must have been escaped
  // with LabelValue unless they are plain literals. With no labels the braces are left out too.
  void Value(double value, std::string_view labels = {}) {
    out_ << name_;
    if (!labels.empty())
      out_ << '{' << labels << '}';
    out_ << ' ' << value << '\n';
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::string name_;
};

// Suits text between tags and in attributes with double quotes; a single quote is left as it is,
// so the result does not fit an attribute in single quotes. Each character of the source is looked
// at once, so the ampersands that the replacements bring in are not escaped again.
std::string Html(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The same tests in the same order as EncoderStateName, in the words of the page and the status
// bar. The results are fixed texts without special characters, which is why the page puts them in
// without Html.
std::string_view EncoderStateText(const TEncoderState& encoder) {
  if (!encoder.HostRunning)
    return "主机进程未运行";
  if (encoder.NotAnswering)
    return "无响应";
  if (!encoder.PortOpen)
    return "串口未打开";
  if (encoder.Running)
    return "正在操作";
  return "就绪";
}

// The link's state in the words of the page and the status bar; FiasStateName has the words for
// programs, which must not follow a change of wording here.
std::string_view FiasStateText(TFiasLinkState state) {
  switch (state) {
    case TFiasLinkState::Off:
      return "未启用";
    case TFiasLinkState::Starting:
      return "正在连接";
    case TFiasLinkState::Linked:
      return "已连接";
    case TFiasLinkState::Down:
      return "已断开";
  }
  return "";
}

// The result is HTML that is already escaped: passing it through Html again would show the escapes
// to the reader. Without an operation it is a dash, so the cell is not blank.
std::string OperationText(const std::optional<TEncoderOperation>& operation) {
  if (!operation)
    return "-";
  std::string text = FormatDateTime(operation->Time) + " " + operation->Name;
  // Only some operations have a room; testing for it avoids a double space before the result.
  if (!operation->Room.empty())
    text += " " + operation->Room;
  text += operation->Ok ? " 成功" : " 失败: " + operation->Text;
  // Escaped once, after joining, which covers the room and the failure's text together.
  return Html(text);
}

// The value is put in as HTML, so a caller must escape free text first, as is done for the
// version, the run folder and the database's error. The label and the id are not escaped either
// and have to be plain literals. Without an id the attribute is left out.
std::string Row(std::string_view label, const std::string& value, std::string_view id = {}) {
  std::string row = "<tr><th>" + std::string(label) + "</th><td";
  if (!id.empty())
    row += " id=\"" + std::string(id) + "\"";
  return row + ">" + value + "</td></tr>\n";
}

}  // namespace

std::string StatusJson(const TRunStatusSnapshot& status) {
  // Made an array from the start, because a default json value is null and a run without encoders
  // should give an empty list.
  json encoders = json::array();
  for (std::size_t i = 0; i < status.Encoders.size(); ++i) {
    const TEncoderState& encoder = status.Encoders[i];
    // The name is never empty, while keyCoder may be; a reader that needs the configured value
    // takes the second. The running operation has "since" and "seconds" instead of the time,
    // result and text of a finished one, and its seconds are reckoned to the snapshot's own time,
    // so they fit the "now" field.
    encoders.push_back(
        {{"name", EncoderName(encoder, i)},
         {"keyCoder", encoder.KeyCoder},
         {"state", EncoderStateName(encoder)},
         {"port", encoder.Port},
         {"portOpen", encoder.PortOpen},
         {"host",
          {{"running", encoder.HostRunning},
           {"restarts", encoder.HostRestarts},
           {"lastRestartReason", encoder.LastRestartReason}}},
         {"lastOperation", OperationJson(encoder.LastOperation)},
         {"lastFailure", OperationJson(encoder.LastFailure)},
         {"running", encoder.Running
                         ? json{{"name", encoder.Running->Name},
                                {"room", encoder.Running->Room},
                                {"since", FormatDateTime(encoder.Running->Time)},
                                {"seconds", SecondsBetween(encoder.Running->Time, status.Now)}}
                         : json(nullptr)},
         {"queueLength", encoder.QueueLength}});
  }
  // Leaves out the day, because the counts since the start have none; the day is added to today's
  // counts alone.
  const auto cards = [](const TCardCounts& counts) {
    return json{{"cut", counts.Cut}, {"failed", counts.Failed}, {"erased", counts.Erased}};
  };
  json today = cards(status.Cards);
  today["day"] = status.Cards.Day;
  const std::vector<std::string> problems = status.Problems();
  // The verdict is derived from the list beside it, so the two cannot contradict each other.
  // Values that may be absent, such as the ports, are written as null, so that the fields are
  // there in each answer and StatusSummary can ask for them without testing first.
  return json{{"healthy", problems.empty()},
              {"problems", problems},
              {"version", status.Version},
              {"runFolder", status.RunFolder},
              {"startTime", FormatDateTime(status.StartTime)},
              {"now", FormatDateTime(status.Now)},
              {"uptimeSeconds", SecondsBetween(status.StartTime, status.Now)},
              {"statusPort", status.StatusPort ? json(*status.StatusPort) : json(nullptr)},
              {"encoders", encoders},
              {"fias",
               {{"state", FiasStateName(status.Fias.State)},
                {"downSince", TimeJson(status.Fias.DownSince)},
                {"lastRecord", TimeJson(status.Fias.LastRecord)},
                {"lastRecordType", status.Fias.LastRecordType},
                {"keptAnswers", status.Fias.KeptAnswers},
                {"clockDifferenceSeconds", status.Fias.ClockDifferenceSeconds
                                               ? json(*status.Fias.ClockDifferenceSeconds)
                                               : json(nullptr)}}},
              {"server",
               {{"port", status.Server.Port ? json(*status.Server.Port) : json(nullptr)},
                {"openConnections", status.Server.OpenConnections},
                {"refusals", status.Server.Refusals},
                {"evictions", status.Server.Evictions}}},
              {"cardsToday", today},
              {"cardsSinceStart", cards(status.CardsAll)},
              {"database",
               {{"used", status.Database.Used},
                {"open", status.Database.Open},
                {"lastError", status.Database.LastError},
                {"lastErrorTime", TimeJson(status.Database.LastErrorTime)}}}}
      .dump(2);
}

// The same two fields as in StatusJson, on a single line and without the rest.
std::string HealthJson(const TRunStatusSnapshot& status) {
  const std::vector<std::string> problems = status.Problems();
  return json{{"healthy", problems.empty()}, {"problems", problems}}.dump() + "\n";
}

// Each family's header comes directly before its samples, as the text format wants them grouped.
// Totals since the start are counters; values that can fall are gauges.
std::string StatusMetrics(const TRunStatusSnapshot& status) {
  TMetrics m;
  m.Family("doorlock_healthy", "gauge", "1 when every encoder and the enabled links are usable.");
  m.Value(status.Problems().empty() ? 1 : 0);
  m.Family("doorlock_uptime_seconds", "gauge", "Seconds since the run started.");
  m.Value(static_cast<double>(SecondsBetween(status.StartTime, status.Now)));

  // Built once, in the order of the encoders, and used by each family below through the same
  // index. The number is the position even when a key coder is set, so two encoders without one
  // still have different labels: encoder="1" and encoder="2", both with an empty key_coder.
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < status.Encoders.size(); ++i)
    labels.push_back("encoder=\"" + std::to_string(i + 1) + "\",key_coder=\"" +
                     LabelValue(status.Encoders[i].KeyCoder) + "\"");
  // The loop over the encoders is inside the family and not around it; otherwise the samples of
  // one family would be scattered and its header repeated. The last parameter is a function that
  // picks the number from an encoder's state.
  const auto perEncoder = [&](std::string_view name, std::string_view type, std::string_view help,
                              auto value) {
    m.Family(name, type, help);
    for (std::size_t i = 0; i < status.Encoders.size(); ++i)
      m.Value(static_cast<double>(value(status.Encoders[i])), labels[i]);
  };
  perEncoder("doorlock_encoder_port_open", "gauge", "1 when the encoder's port is open.",
             [](const TEncoderState& e) { return e.PortOpen ? 1 : 0; });
  // Needs both flags: HostDown clears HostRunning without setting NotAnswering, so the second flag
  // alone could still look good with no host there.
  perEncoder("doorlock_encoder_answering", "gauge",
             "1 when the encoder's host runs and answers its calls.",
             [](const TEncoderState& e) { return e.HostRunning && !e.NotAnswering ? 1 : 0; });
  perEncoder("doorlock_encoder_host_restarts_total", "counter",
             "Times the encoder's host process was started again.",
             [](const TEncoderState& e) { return e.HostRestarts; });
  // A value that keeps growing from one reading to the next shows an operation that hangs, before
  // it has ended or been given up.
  perEncoder("doorlock_encoder_operation_running_seconds", "gauge",
             "How long the operation running on the encoder has run; 0 when none runs.",
             [&](const TEncoderState& e) {
               return e.Running ? SecondsBetween(e.Running->Time, status.Now) : 0;
             });
  perEncoder("doorlock_encoder_queue_length", "gauge", "Operations waiting for the encoder.",
             [](const TEncoderState& e) { return e.QueueLength; });

  m.Family("doorlock_cards_cut_total", "counter", "Cards written since the start.");
  m.Value(static_cast<double>(status.CardsAll.Cut));
  m.Family("doorlock_cards_failed_total", "counter", "Card writes that failed since the start.");
  m.Value(static_cast<double>(status.CardsAll.Failed));
  m.Family("doorlock_cards_erased_total", "counter", "Cards erased since the start.");
  m.Value(static_cast<double>(status.CardsAll.Erased));
  // A gauge and not a counter, since these counts go back to zero with each new day. The three
  // results share one family and differ by their label.
  m.Family("doorlock_cards_today", "gauge", "Cards of today by result.");
  m.Value(static_cast<double>(status.Cards.Cut), "result=\"cut\"");
  m.Value(static_cast<double>(status.Cards.Failed), "result=\"failed\"");
  m.Value(static_cast<double>(status.Cards.Erased), "result=\"erased\"");

  m.Family("doorlock_server_open_connections", "gauge", "Open connections of the XML server.");
  m.Value(static_cast<double>(status.Server.OpenConnections));
  m.Family("doorlock_server_refusals_total", "counter",
           "Connections of the XML server refused at their accept.");
  m.Value(static_cast<double>(status.Server.Refusals));
  m.Family("doorlock_server_evictions_total", "counter",
           "Idle connections of the XML server closed to make room.");
  m.Value(static_cast<double>(status.Server.Evictions));

  // Left out when the link is off, so that a link nobody uses does not look like one that is down.
  if (status.Fias.State != TFiasLinkState::Off) {
    m.Family("doorlock_fias_linked", "gauge", "1 when the FIAS link is up.");
    m.Value(status.Fias.State == TFiasLinkState::Linked ? 1 : 0);
    m.Family("doorlock_fias_down_seconds", "gauge", "How long the FIAS link has been down.");
    // DownSince is set only while the link is down. A link still starting for the first time
    // therefore gives 0 here and 0 for linked as well.
    m.Value(static_cast<double>(
        status.Fias.DownSince ? SecondsBetween(*status.Fias.DownSince, status.Now) : 0));
    m.Family("doorlock_fias_kept_answers", "gauge", "Answers kept for the PMS until it links.");
    m.Value(static_cast<double>(status.Fias.KeptAnswers));
    // Without a known difference there is no sample, because a 0 would say that the clocks agree.
    if (status.Fias.ClockDifferenceSeconds) {
      m.Family("doorlock_fias_clock_difference_seconds", "gauge",
               "The PMS's clock less this machine's.");
      m.Value(static_cast<double>(*status.Fias.ClockDifferenceSeconds));
    }
  }
  // Left out when the run keeps no database, for the same reason as the link above.
  if (status.Database.Used) {
    m.Family("doorlock_database_open", "gauge", "1 when the local database is open.");
    m.Value(status.Database.Open ? 1 : 0);
  }
  return m.Text();
}

// Builds the page as one string. Texts that come from settings, drivers or errors pass through
// Html on their way in; numbers, formatted times and fixed words go in directly. The page has no
// script: the refresh header makes the browser load it anew every 5 seconds.
std::string StatusPage(const TRunStatusSnapshot& status) {
  const std::vector<std::string> problems = status.Problems();
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"refresh\" content=\"5\">\n<title>门锁接口状态</title>\n"
      "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;"
      "margin-bottom:1em}th,td{border:1px solid #bbb;padding:.3em .6em;text-align:left}"
      "th{background:#eee;white-space:nowrap}.ok{color:#070}.bad{color:#b00}</style>\n</"
      "head>\n<body>\n"
      "<h1>门锁接口状态</h1>\n";
  page += "<p id=\"health\" class=\"" + std::string(problems.empty() ? "ok" : "bad") + "\">" +
          (problems.empty() ? "正常" : "异常") + "</p>\n";
  if (!problems.empty()) {
    page += "<ul id=\"problems\">\n";
    // A problem can contain a key coder or a port's name, so it is escaped like other free text.
    for (const std::string& problem : problems)
      page += "<li>" + Html(problem) + "</li>\n";
    page += "</ul>\n";
  }
  // The seven headings stand in the order of the seven cells that the loop below writes; a column
  // has to be added in both places.
  page +=
      "<h2>编码器</h2>\n<table id=\"encoders\">\n<tr><th>编码器</th><th>状态</th><th>串口</th>"
      "<th>主机重启</th><th>排队</th><th>最近操作</th><th>最近失败</th></tr>\n";
  for (std::size_t i = 0; i < status.Encoders.size(); ++i) {
    const TEncoderState& e = status.Encoders[i];
    // The operation cells are not passed through Html here, as OperationText has done that
    // already.
    page += "<tr><td>" + Html(EncoderName(e, i)) + "</td><td class=\"encoder-state\">" +
            std::string(EncoderStateText(e)) + "</td><td>" + Html(e.Port) + "</td><td>" +
            std::to_string(e.HostRestarts) +
            (e.LastRestartReason.empty() ? "" : " (" + Html(e.LastRestartReason) + ")") +
            "</td><td>" + std::to_string(e.QueueLength) + "</td><td>" +
            OperationText(e.LastOperation) + "</td><td>" + OperationText(e.LastFailure) +
            "</td></tr>\n";
  }
  page += "</table>\n<h2>今日卡片</h2>\n<table id=\"cards\">\n";
  page += Row("发卡", std::to_string(status.Cards.Cut), "cards-cut");
  page += Row("发卡失败", std::to_string(status.Cards.Failed), "cards-failed");
  page += Row("注销", std::to_string(status.Cards.Erased), "cards-erased");
  page += "</table>\n<h2>FIAS</h2>\n<table id=\"fias\">\n";
  page += Row("状态", std::string(FiasStateText(status.Fias.State)), "fias-state");
  // With the link off, the state is the only row of the table, as the other values would say
  // nothing.
  if (status.Fias.State != TFiasLinkState::Off) {
    page += Row("断开时间", status.Fias.DownSince ? FormatDateTime(*status.Fias.DownSince) : "-");
    page += Row("最近记录", status.Fias.LastRecord ? FormatDateTime(*status.Fias.LastRecord) + " " +
                                                         Html(status.Fias.LastRecordType)
                                                   : "-");
    page += Row("待发应答", std::to_string(status.Fias.KeptAnswers));
  }
  page += "</table>\n<h2>服务器</h2>\n<table id=\"server\">\n";
  page += Row("端口", status.Server.Port ? std::to_string(*status.Server.Port) : "-");
  page += Row("当前连接", std::to_string(status.Server.OpenConnections));
  page += Row("拒绝连接", std::to_string(status.Server.Refusals));
  page += Row("腾出连接", std::to_string(status.Server.Evictions));
  // Three cases: a dash when the run keeps no database, a fixed word when it is open, and
  // otherwise the last error beside the state.
  page += Row("数据库", !status.Database.Used  ? "-"
                        : status.Database.Open ? "已打开"
                                               : "未打开 " + Html(status.Database.LastError));
  page += Row("启动时间", FormatDateTime(status.StartTime));
  page += Row("版本", Html(status.Version));
  page += Row("运行目录", Html(status.RunFolder));
  page += "</table>\n<p>更新于 " + FormatDateTime(status.Now) + "</p>\n</body>\n</html>\n";
  return page;
}

// Plain text for a window, so nothing is escaped. A server that does not listen is named as such
// instead of showing an empty port, and the link's part appears only when it is in use.
std::string StatusBarText(const TRunStatusSnapshot& status) {
  std::string text = status.Server.Port ? "端口 " + std::to_string(*status.Server.Port) : "未监听";
  for (std::size_t i = 0; i < status.Encoders.size(); ++i)
    text += "  |  编码器" + EncoderName(status.Encoders[i], i) + ": " +
            std::string(EncoderStateText(status.Encoders[i]));
  if (status.Fias.State != TFiasLinkState::Off)
    text += "  |  FIAS: " + std::string(FiasStateText(status.Fias.State));
  text += "  |  今日发卡 " + std::to_string(status.Cards.Cut) + "，失败 " +
          std::to_string(status.Cards.Failed) + "，注销 " + std::to_string(status.Cards.Erased);
  return text;
}

// The method is tested before the path, so a POST to an unknown path is answered with 405 and not
// 404. The path must match exactly: a trailing slash or a query still attached to it leads to 404.
TStatusAnswer AnswerStatusRequest(std::string_view method, std::string_view path,
                                  const TRunStatusSnapshot& status) {
  // HEAD gets the same answer as GET, body included, so leaving the body out is the caller's part.
  if (method != "GET" && method != "HEAD")
    return {405, "text/plain; charset=utf-8", "Method Not Allowed\n"};
  if (path == "/health") {
    // The verdict is also in the status code, so a monitor can go by 200 or 503 without reading
    // the body. The other paths answer 200 even when the run is unhealthy.
    const bool healthy = status.Problems().empty();
    return {healthy ? 200 : 503, "application/json", HealthJson(status)};
  }
  if (path == "/status")
    return {200, "application/json", StatusJson(status) + "\n"};
  if (path == "/metrics")
    return {200, "text/plain; version=0.0.4; charset=utf-8", StatusMetrics(status)};
  if (path == "/")
    return {200, "text/html; charset=utf-8", StatusPage(status)};
  return {404, "text/plain; charset=utf-8", "Not Found\n"};
}

// Throws std::invalid_argument for text that is not such a status, whatever is wrong with it, so a
// caller has one kind of exception to handle. The summary is returned only when complete; a field
// missing near the end leaves no half of it behind.
std::string StatusSummary(std::string_view statusJson) {
  // With false as the last argument the parser returns a discarded value for bad text instead of
  // throwing.
  const json status = json::parse(statusJson, nullptr, false);
  // Valid JSON that is not an object, such as a list, is turned away here as well, before fields
  // are looked up in it.
  if (status.is_discarded() || !status.is_object())
    throw std::invalid_argument("the status is no JSON object");
  // A missing field makes at throw and a wrong type makes get throw; both exceptions derive from
  // json::exception and are caught below.
  try {
    std::ostringstream out;
    out << "doorlock-service " << status.at("version").get<std::string>() << ": "
        << (status.at("healthy").get<bool>() ? "healthy" : "NOT healthy") << ", up since "
        << status.at("startTime").get<std::string>() << "\n";
    for (const auto& problem : status.at("problems"))
      out << "  problem: " << problem.get<std::string>() << "\n";
    const json& server = status.at("server");
    // Numbers are streamed as JSON values, which print as plain digits. A string streamed that way
    // would keep its quotes, which is why strings go through get.
    out << "  requests: port " << (server.at("port").is_null() ? "-" : server.at("port").dump())
        << ", " << server.at("openConnections") << " open, " << server.at("refusals")
        << " refused\n";
    for (const auto& encoder : status.at("encoders")) {
      out << "  encoder " << encoder.at("name").get<std::string>() << ": "
          << encoder.at("state").get<std::string>() << ", port "
          << encoder.at("port").get<std::string>() << ", host restarts "
          << encoder.at("host").at("restarts");
      // The field is there even when nothing has failed, holding null, so the test is for null and
      // not for its presence.
      if (const json& failure = encoder.at("lastFailure"); !failure.is_null())
        out << ", last failure " << failure.at("time").get<std::string>() << " "
            << failure.at("name").get<std::string>() << ": "
            << failure.at("text").get<std::string>();
      out << "\n";
    }
    // The line is left out for a link that is off. The down-since is null unless the link is down,
    // and then only the state is shown.
    if (const json& fias = status.at("fias"); fias.at("state") != "off")
      out << "  FIAS: " << fias.at("state").get<std::string>()
          << (fias.at("downSince").is_null() ? ""
                                             : " since " + fias.at("downSince").get<std::string>())
          << "\n";
    const json& cards = status.at("cardsToday");
    out << "  cards today: " << cards.at("cut") << " cut, " << cards.at("failed") << " failed, "
        << cards.at("erased") << " erased\n";
    return out.str();
  } catch (const json::exception& e) {
    // The library's own message is added, as it tells which field was at fault.
    throw std::invalid_argument(std::string("the status lacks a field: ") + e.what());
  }
}
