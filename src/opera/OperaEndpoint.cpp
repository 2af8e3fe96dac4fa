/*
 * Serves key calls over HTTP: each call is checked, turned into a key request, handed to the key
 * operations and answered once their result is in. Handle does all of this in one pass, leaving at
 * the first check that fails, and sends every response through one lambda that logs it. Calls run
 * at the same time on their own threads and share only the endpoint's options, time zone and key
 * operations. The result comes back through a promise that the waiting thread and the callback
 * both hold.
 */
#include "opera/OperaEndpoint.h"

#include <future>
#include <memory>
#include <variant>

#include "config/LogFileUnit.h"
#include "opera/OperaRoomKeys.h"
#include "platform/AsciiText.h"

namespace {

constexpr std::string_view kJson = "application/json;charset=UTF-8";
constexpr std::string_view kHotels = "/hotels/";
constexpr std::string_view kOperation = "/roomKeysOutbound";

THttpResponse Json(int status, std::string body) {
  THttpResponse response;
  response.Status = status;
  response.ContentType = std::string(kJson);
  response.Body = std::move(body);
  return response;
}

THttpResponse CallError(int status, std::string title, std::string detail) {
  return Json(status, WriteOperaCallError({status, std::move(title), std::move(detail)}));
}

// The hotel code of ".../hotels/{hotelId}/roomKeysOutbound"; nothing for another path.
std::optional<std::string> HotelOf(std::string_view path) {
  if (!path.ends_with(kOperation))
    return std::nullopt;
  path.remove_suffix(kOperation.size());
  // The last "/hotels/" counts, so any base path may come before it:
  // "/base/hotels/H1/roomKeysOutbound" gives "H1". A slash left in the code, as in
  // "/hotels/A/B/roomKeysOutbound", or an empty code is refused.
  const std::size_t hotels = path.rfind(kHotels);
  if (hotels == std::string_view::npos)
    return std::nullopt;
  const std::string_view hotel = path.substr(hotels + kHotels.size());
  if (hotel.empty() || hotel.find('/') != std::string_view::npos)
    return std::nullopt;
  return std::string(hotel);
}

bool IsJson(const std::optional<std::string>& contentType) {
  if (!contentType)
    return false;
  std::string_view type(*contentType);
  // Parameters such as a charset are cut off, then the blanks before them, so "application/json ;
  // charset=UTF-8" passes.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ')
    type.remove_suffix(1);
  return SameTextIgnoringCase(type, "application/json");
}

}  // namespace

// The members are built in the order of their declaration: hotel_ and server_ read option_, not
// the moved-from parameter, so option_ must stay declared before them. With server_ declared last,
// it is also destroyed first, before the members its handler uses.
TOperaEndpoint::TOperaEndpoint(TOperaOption option, TKeyOperations& keys)
    : option_(std::move(option)),
      hotel_(option_.TimeZone),
      keys_(keys),
      server_([this](const THttpRequest& request) { return Handle(request); },
              ServerOptions(option_)) {}

THttpServerOptions TOperaEndpoint::ServerOptions(const TOperaOption& option) {
  THttpServerOptions options;
  // "::" is the unspecified IPv6 address, so an empty setting does not tie the server to one
  // interface.
  options.ListenAddress = option.Address.empty() ? "::" : option.Address;
  options.AllowedClients = TAddressFilter::Parse(option.AllowedClients);
  options.Limits.MaxBodyBytes = static_cast<std::size_t>(option.MaxBodyBytes);
  options.MaxConnections = static_cast<std::size_t>(option.MaxConnections);
  options.RequestTimeout = std::chrono::seconds(option.RequestSeconds);
  // A call waits for its encoder: the others go on meanwhile.
  options.HandlerThreads = true;
  if (option.UsesTls())
    options.Tls = THttpTls{option.Certificate, option.PrivateKey};
  return options;
}

void TOperaEndpoint::Start() {
  Start(static_cast<std::uint16_t>(option_.Port));
}

void TOperaEndpoint::Start(std::uint16_t port) {
  server_.Start(port);
  // The port is asked of the server, since the one passed in may be 0 for a free one.
  Log("OPERA Cloud接口已在端口" + std::to_string(server_.Port()) + "启动" +
      (option_.UsesTls() ? " (HTTPS)" : " (HTTP, 仅本机)"));
}

THttpResponse TOperaEndpoint::Handle(const THttpRequest& request) const {
  // The request as it is logged: never its authorization or x-app-key.
  Log("OPERA请求 " + request.Method + " " + std::string(request.Path()) + " 来自" + request.Peer +
      ": " + request.Body);
  const auto answered = [](THttpResponse response) {
    Log("OPERA应答 " + std::to_string(response.Status) + ": " + response.Body);
    return response;
  };
  const std::optional<std::string> hotel = HotelOf(request.Path());
  if (!hotel)
    return answered(CallError(404, "Not Found", "no such resource"));
  if (request.Method != "POST") {
    THttpResponse response = CallError(405, "Method Not Allowed", "only POST");
    response.Fields.emplace_back("Allow", "POST");
    return answered(std::move(response));
  }
  const std::string authorization = request.Field("authorization").value_or("");
  const std::string_view bearer = "Bearer ";
  // The scheme name is matched in any letter case, and the token is what follows its seven
  // characters: "bearer abc" gives "abc".
  const bool tokenOk = authorization.size() > bearer.size() &&
                       SameTextIgnoringCase(authorization.substr(0, bearer.size()), bearer) &&
                       option_.BearerToken.Matches(authorization.substr(bearer.size()));
  // Both are compared, whatever the first gave: the time tells nothing.
  const bool appKeyOk = option_.AppKey.Matches(request.Field("x-app-key").value_or(""));
  if (!tokenOk || !appKeyOk) {
    THttpResponse response = CallError(401, "Unauthorized", "wrong or missing credentials");
    response.Fields.emplace_back("WWW-Authenticate", "Bearer");
    return answered(std::move(response));
  }
  // Compared only after the credentials, so a caller without them gets 401 whatever hotel the path
  // names.
  if (*hotel != option_.HotelId)
    return answered(CallError(404, "Not Found", "no hotel " + *hotel + " here"));
  if (!IsJson(request.Field("content-type")))
    return answered(CallError(415, "Unsupported Media Type", "the body must be application/json"));

  const auto read = ReadRoomKeysOutbound(request.Body, hotel_, option_.ExtraAccess);
  if (const auto* error = std::get_if<TOperaCallError>(&read))
    return answered(Json(error->Status, WriteOperaCallError(*error)));
  const TRoomKeysOutbound& keys = std::get<TRoomKeysOutbound>(read);
  // Stands as the answer when the body was valid but asks for something the locks cannot do. Such
  // a call is still answered 201, with the refusal in its body.
  TKeyAnswer answer = keys.Refusal;
  if (keys.Request) {
    const auto wait = std::chrono::seconds(option_.AnswerSeconds);
    TKeyRequest keyRequest = *keys.Request;
    // The request and the wait below use the same instant, so both sides give up at the same time.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    keyRequest.Deadline = deadline;
    // Shared with the request so that this thread can take the request back. If Withdraw succeeds,
    // the call is answered BY; if it fails, the encoder has already taken the request.
    const auto claim = std::make_shared<TKeyClaim>();
    keyRequest.Claim = claim;
    // Kept by the callback too: an answer that comes after the wait goes nowhere.
    auto promise = std::make_shared<std::promise<TKeyAnswer>>();
    // The wait below has a limit, but the get after a failed Withdraw has none and relies on
    // Submit's rule that the callback runs exactly once. A second call would make set_value throw.
    std::future<TKeyAnswer> future = promise->get_future();
    keys_.Submit(std::move(keyRequest),
                 [promise](TKeyAnswer given) { promise->set_value(std::move(given)); });
    if (future.wait_until(deadline) == std::future_status::ready)
      answer = future.get();
    else if (claim->Withdraw())
      answer = {std::string(key_status::Busy), "发卡器忙, 未能及时制卡", std::nullopt};
    else
      answer = future.get();  // on its encoder already: the card's own answer
  }
  return answered(Json(201, WriteRoomKeysOutboundDetails(keys, answer, hotel_, Now())));
}
