// opera-request: posts one roomKeysOutbound body to the OPERA Cloud endpoint the way
// OPERA Cloud does (JSON over HTTPS with its bearer token and x-app-key), prints the
// answer and says through its exit status how the request went.

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "opera/OperaDateTime.h"
#include "platform/DateTime.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

// --help and --dry-run also end with this status, although neither sends anything. The same
// numbers are written out in kHelp, so a changed value has to be changed there too.
constexpr int kExitSuccess = 0;   // 201 with responseCode OK
constexpr int kExitFailure = 1;   // 201 with another responseCode
constexpr int kExitNoAnswer = 2;  // no HTTP answer: refused, timed out, TLS failed
constexpr int kExitUsage = 3;     // bad command line or unreadable file; nothing sent
constexpr int kExitRefused = 4;   // another HTTP status (400, 401, 404, ...)

// Nothing derives this text from the code: its defaults repeat TOptions, its option names repeat
// the ones registered in main, and its exit statuses repeat the constants above. As a raw string
// it ends at the first closing parenthesis followed directly by a double quote, so that pair must
// not occur in the text.
constexpr const char* kHelp = R"(Usage: opera-request [OPTIONS]

Posts one roomKeysOutbound body to the door-lock interface's OPERA Cloud endpoint as
OPERA Cloud would, prints the HTTP status and the answer's body on standard output and
exits with a status that says how it went.

Where:
  --url URL            The endpoint's base, up to and without /hotels/...
                       (default https://127.0.0.1:8443/fof/v1; http:// only for an
                       endpoint on loopback behind a reverse proxy).
  --hotel CODE         OPERA's hotel code, [Opera] HotelId (required).
  --ca FILE            PEM certificate(s) to trust besides the system's (a
                       self-signed test certificate).
  -t, --timeout SEC    How long to wait for the connection and the answer
                       (default 30; OPERA Cloud waits about 20).

Credentials, never on the command line (other users could read them there):
  --token-file FILE    The bearer token; default: the OPERA_BEARER_TOKEN variable.
  --app-key-file FILE  The x-app-key; default: the OPERA_APP_KEY variable.

The body (ignored with --body):
  --key-type TYPE      New, Lost, Duplicate, ReEncode, OneShot, Read, Remove,
                       ModifyStay or RoomMove (default New).
  --encoder ID         encoderId: the encoder's key coder (default 1).
  --terminal NAME      encoderTerminal: the workstation (default opera-request).
  --room ROOM          roomId: OPERA's room number.
  --reservation ID     reservationIdList: one id of type Reservation.
  --start DATETIME     keyValidityStart, RFC 3339 with an offset
                       (default: now, in this machine's zone).
  --end DATETIME       keyValidityEnd (default: tomorrow 12:00, this machine's zone).
  --room-key-type T    HardKey, MobileKey, PinCode or KeyPayload (default HardKey).
  --keys N             noOfKeys (default 1).
  --body FILE          Post FILE's bytes as they are ("-": standard input).

  -i, --include        Also print the answer's header fields, between the status
                       line and the body.
  -v, --verbose        Also print the request (without the credentials) on
                       standard error.
  -n, --dry-run        Print the body and exit without connecting.
  -h, --help           Show this help.

Exit status:
  0   201 and responseCode OK: the card was cut, read or removed
  1   201 with BY (the encoder was busy), UR (the lock cannot do it; see
      responseText) or RY (try again)
  2   no HTTP answer: the connection was refused or timed out, or TLS failed (an
      untrusted certificate: see --ca)
  3   a bad command line or an unreadable file; nothing was sent
  4   another HTTP status: 400 (the body is not the contract's), 401 (wrong
      credentials), 404 (another hotel code), 413 (body too large), ...
)";

// The member initialisers are the defaults, since CLI11 writes to a member only when its option is
// given. In hotel, ca, tokenFile, appKeyFile, room, reservation, start, end and bodyFile an empty
// string means that the option was not used.
struct TOptions {
  std::string url = "https://127.0.0.1:8443/fof/v1";
  std::string hotel;
  std::string ca;
  int timeoutSeconds = 30;
  std::string tokenFile;
  std::string appKeyFile;
  std::string keyType = "New";
  std::string encoder = "1";
  std::string terminal = "opera-request";
  std::string room;
  std::string reservation;
  std::string start;
  std::string end;
  std::string roomKeyType = "HardKey";
  int keys = 1;
  std::string bodyFile;
  bool include = false;
  bool verbose = false;
  bool dryRun = false;
};

// After a successful ParseUrl, host carries no square brackets, host and port are not empty, and
// path is either empty or starts with a slash and does not end with one.
struct TUrl {
  bool tls = true;
  std::string host;
  std::string port;
  std::string path;
};

std::optional<TUrl> ParseUrl(const std::string& text) {
  TUrl url;
  std::string rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    url.tls = false;
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  url.path = slash == std::string::npos ? "" : rest.substr(slash);
  // main appends /hotels/ to this path, so a trailing slash would be doubled there; /fof/v1/
  // becomes /fof/v1.
  while (!url.path.empty() && url.path.back() == '/')
    url.path.pop_back();
  std::size_t colon = authority.rfind(':');
  if (!authority.empty() && authority.front() == '[') {  // [::1]:8443
    const std::size_t close = authority.find(']');
    if (close == std::string::npos)
      return std::nullopt;
    // With [::1]:8443, close is 4 and the host is the three characters ::1. The port's colon is
    // then searched from the bracket on, because in a bare [::1] the last colon belongs to the
    // address and not to a port.
    url.host = authority.substr(1, close - 1);
    colon = authority.find(':', close);
  } else {
    url.host = authority.substr(0, colon);
  }
  // The scheme's default applies only when there is no colon at all. A colon with nothing behind
  // it gives an empty port, which the next check refuses.
  url.port = colon == std::string::npos ? (url.tls ? "443" : "80") : authority.substr(colon + 1);
  if (url.host.empty() || url.port.empty())
    return std::nullopt;
  return url;
}

// Returns nothing only when the file cannot be opened; an empty file gives an empty string. The
// name "-" reads standard input to its end, so it can serve just one of the files named on a
// command line.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  text << file.rdbuf();
  return text.str();
}

// A credential from its file (without the line end) or its variable.
std::optional<std::string> Credential(const std::string& file, const char* variable) {
  // A named file wins, and the variable is then not looked at even if the file is empty. With
  // neither of them the value stays empty, which still counts as success: main then leaves the
  // header field out.
  std::string value;
  if (!file.empty()) {
    const std::optional<std::string> text = ReadFile(file);
    if (!text)
      return std::nullopt;
    value = *text;
  } else if (const char* set = std::getenv(variable)) {
    value = set;
  }
  // Editors and echo end a file with a line end, which must not get into a header field's value.
  // Both characters of a CR LF pair go; blanks stay.
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
    value.pop_back();
  return value;
}

// Fills the pattern of a random (version 4) UUID, so that each request carries an id of its own.
std::string RequestId() {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : id) {
    // The hyphens and the fixed 4, which marks the UUID's version, stay as they are.
    if (c != 'x' && c != 'y')
      continue;
    // The y position may only hold 8, 9, a or b. A drawn 13 gives 8 + 13 % 4 = 9, and since 16 is
    // a multiple of 4, the four digits are equally likely.
    const int value = c == 'x' ? digit(random) : 8 + digit(random) % 4;
    c = "0123456789abcdef"[value];
  }
  return id;
}

std::string Body(const TOptions& o) {
  const TTimeZone machine;
  // The clock is read once, so that keyRequestTime and the default keyValidityStart are the same
  // moment.
  const DateTime now = Now();
  const DateTimeParts today = SplitDateTime(now);
  // Adding 1440 minutes to today's noon, instead of 1 to the day, lets the end of a month or year
  // carry over: on 31 January the default end is 1 February 12:00, whatever the hour is now.
  const DateTime tomorrowNoon =
      IncMinute(*MakeDateTime(today.year, today.month, today.day, 12), 24 * 60);
  // The option values go in as typed, without a check against the names listed in kHelp, so a
  // wrong value can be tried on the endpoint too.
  json body = {{"keyType", o.keyType},
               {"encoderTerminal", o.terminal},
               {"encoderId", o.encoder},
               {"noOfKeys", o.keys},
               {"roomKeyType", o.roomKeyType},
               {"keyUserType", "Guest"},
               {"keyRequestTime", FormatOperaDateTime(now, machine)}};
  // A Read body carries no validity at all, so --start and --end have no effect with that key
  // type.
  if (o.keyType != "Read") {
    body["keyValidityStart"] = o.start.empty() ? FormatOperaDateTime(now, machine) : o.start;
    body["keyValidityEnd"] = o.end.empty() ? FormatOperaDateTime(tomorrowNoon, machine) : o.end;
  }
  if (!o.room.empty())
    body["roomId"] = o.room;
  if (!o.reservation.empty())
    body["reservationIdList"] = json::array({{{"id", o.reservation}, {"type", "Reservation"}}});
  return body.dump();
}

// The result of an asynchronous step, running `io` on this thread until it is there.
template <typename T>
T Await(asio::io_context& io, std::future<T> step) {
  // A wait of zero seconds only asks whether the result is there. One step can take several
  // handlers, hence the loop around run_one.
  while (step.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // An io_context that has run out of work counts as stopped, and run_one would then return at
    // once without running anything; restart clears that state.
    io.restart();
    io.run_one();
  }
  // get rethrows the step's error as an exception, which is how a failed connection, handshake or
  // read reaches the catch in main.
  return step.get();
}

// Posts `request` on `stream` (connected, and past its TLS handshake) and reads the
// answer. Asynchronous steps, so that the stream's expiry bounds every one.
template <typename TStream>
void Exchange(asio::io_context& io, TStream& stream, http::request<http::string_body>& request,
              http::response<http::string_body>& answer) {
  Await(io, http::async_write(stream, request, asio::use_future));
  beast::flat_buffer buffer;
  // A parser, and not a plain message, is read into because only the parser takes a body limit. An
  // answer body above 1,048,576 bytes makes the read fail.
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  Await(io, http::async_read(stream, buffer, parser, asio::use_future));
  answer = parser.release();
}

void Post(asio::io_context& io, const TUrl& url, const TOptions& o,
          http::request<http::string_body>& request, http::response<http::string_body>& answer) {
  asio::ip::tcp::resolver resolver(io);
  const auto endpoints = Await(io, resolver.async_resolve(url.host, url.port, asio::use_future));
  const auto timeout = std::chrono::seconds(o.timeoutSeconds);
  if (!url.tls) {
    beast::tcp_stream stream(io);
    // This sets one deadline for the connection, the write and the read together, not a fresh one
    // for each step.
    stream.expires_after(timeout);
    Await(io, stream.async_connect(endpoints, asio::use_future));
    Exchange(io, stream, request, answer);
    return;
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // With these versions excluded, TLS 1.2 is the oldest that can be negotiated.
  tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                  asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  tls.set_default_verify_paths();
  // The file is added to the system's certificates loaded above and does not replace them.
  if (!o.ca.empty())
    tls.load_verify_file(o.ca);
  tls.set_verify_mode(asio::ssl::verify_peer);
  // The stream takes over the context's settings when it is created, so the verify mode and the
  // options have to be set before this line.
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  // The name the certificate must carry, and the name asked for (SNI).
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  // SSL_set_tlsext_host_name, without its macro's cast.
  SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
           const_cast<char*>(url.host.c_str()));
  beast::get_lowest_layer(stream).expires_after(timeout);
  Await(io, beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_future));
  // The certificate is checked in this step. A failure throws here, before Exchange has written
  // the request with its credentials.
  Await(io, stream.async_handshake(asio::ssl::stream_base::client, asio::use_future));
  Exchange(io, stream, request, answer);
}

}  // namespace

// Everything that can fail locally comes first: the options, the body, the URL and hotel code,
// then the credentials. Only after that does Post open a connection, so kExitUsage means that
// nothing was sent.
int main(int argc, char** argv) {
  TOptions o;
  CLI::App app("opera-request", "opera-request");
  // Removes CLI11's generated help, so that -h and --help can be registered below with kHelp.
  app.set_help_flag();
  app.add_flag_callback("-h,--help",
                        [] {
                          std::cout << kHelp;
                          std::exit(kExitSuccess);
                        })
      ->trigger_on_parse();
  app.add_option("--url", o.url);
  app.add_option("--hotel", o.hotel);
  app.add_option("--ca", o.ca);
  app.add_option("-t,--timeout", o.timeoutSeconds)->check(CLI::Range(1, 3600));
  app.add_option("--token-file", o.tokenFile);
  app.add_option("--app-key-file", o.appKeyFile);
  app.add_option("--key-type", o.keyType);
  app.add_option("--encoder", o.encoder);
  app.add_option("--terminal", o.terminal);
  app.add_option("--room", o.room);
  app.add_option("--reservation", o.reservation);
  app.add_option("--start", o.start);
  app.add_option("--end", o.end);
  app.add_option("--room-key-type", o.roomKeyType);
  app.add_option("--keys", o.keys);
  app.add_option("--body", o.bodyFile);
  app.add_flag("-i,--include", o.include);
  app.add_flag("-v,--verbose", o.verbose);
  app.add_flag("-n,--dry-run", o.dryRun);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::cerr << "opera-request: " << e.what() << "\n(see opera-request --help)\n";
    return kExitUsage;
  }

  std::string body;
  // With --body the text is not parsed or completed, so a malformed body can be posted on purpose.
  if (!o.bodyFile.empty()) {
    const std::optional<std::string> text = ReadFile(o.bodyFile);
    if (!text) {
      std::cerr << "opera-request: cannot read " << o.bodyFile << "\n";
      return kExitUsage;
    }
    body = *text;
  } else {
    body = Body(o);
  }
  // This stands before the checks of the URL, the hotel code and the credentials, so a dry run
  // needs none of them.
  if (o.dryRun) {
    std::cout << body << "\n";
    return kExitSuccess;
  }
  const std::optional<TUrl> url = ParseUrl(o.url);
  if (!url || o.hotel.empty()) {
    std::cerr << "opera-request: " << (url ? "--hotel is required" : "--url is no http(s) URL")
              << "\n";
    return kExitUsage;
  }
  const std::optional<std::string> token = Credential(o.tokenFile, "OPERA_BEARER_TOKEN");
  const std::optional<std::string> appKey = Credential(o.appKeyFile, "OPERA_APP_KEY");
  if (!token || !appKey) {
    std::cerr << "opera-request: cannot read " << (!token ? o.tokenFile : o.appKeyFile) << "\n";
    return kExitUsage;
  }

  http::request<http::string_body> request{
      http::verb::post, url->path + "/hotels/" + o.hotel + "/roomKeysOutbound", 11};
  request.set(http::field::host, url->host);
  request.set(http::field::content_type, "application/json;charset=UTF-8");
  request.set(http::field::accept, "application/json;charset=UTF-8");
  request.set("x-request-id", RequestId());
  request.set("x-originating-application", "opera-request");
  // The request is printed before the credentials are set, which is what keeps them out of the
  // output. The body is not in the request yet either and is therefore printed separately.
  if (o.verbose) {
    std::ostringstream shown;
    shown << request;
    std::cerr << shown.str() << "authorization: Bearer (hidden)\nx-app-key: (hidden)\n\n"
              << body << "\n";
  }
  // Without a credential the field is left out altogether and not sent empty.
  if (!token->empty())
    request.set(http::field::authorization, "Bearer " + *token);
  if (!appKey->empty())
    request.set("x-app-key", *appKey);
  request.body() = body;
  // Sets Content-Length from the body's size, so it must come after the body is assigned.
  request.prepare_payload();

  http::response<http::string_body> answer;
  try {
    asio::io_context io;
    Post(io, *url, o, request, answer);
  } catch (const std::exception& e) {
    std::cerr << "opera-request: no answer from " << o.url << ": " << e.what() << "\n";
    return kExitNoAnswer;
  }

  // The answer is printed whatever its status, so the reason given with a 400 or 404 can be read
  // before the exit status is chosen.
  std::cout << answer.result_int() << " " << answer.reason() << "\n";
  if (o.include) {
    for (const auto& field : answer)
      std::cout << field.name_string() << ": " << field.value() << "\n";
    std::cout << "\n";
  }
  std::cout << answer.body() << "\n";
  if (answer.result_int() != 201)
    return kExitRefused;
  // With false as the last argument, text that is not JSON gives a discarded value instead of an
  // exception. is_object is asked first because value throws on anything but an object; an object
  // without responseCode yields an empty string and so kExitFailure.
  const json details = json::parse(answer.body(), nullptr, false);
  return details.is_object() && details.value("responseCode", "") == "OK" ? kExitSuccess
                                                                          : kExitFailure;
}
