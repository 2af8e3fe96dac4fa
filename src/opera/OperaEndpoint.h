#pragma once

#include <cstdint>

#include "config/OperaOptionUnit.h"
#include "http/HttpServer.h"
#include "keys/KeyService.h"
#include "platform/TimeZone.h"

// The roomKeysOutbound endpoint that OPERA Cloud posts its key actions to:
// POST {base}/hotels/{hotelId}/roomKeysOutbound on an HTTP(S) server of its own, as
// [Opera] sets it. Each call is checked in this order: the path (404), the method
// (405), the credentials (401: the bearer token and the x-app-key, compared in
// constant time), the hotel code (404), the body's type (415) and the body (400),
// then carried out by the key operations and answered 201 with
// roomKeysOutboundDetails. A request that has no answer within [Opera] AnswerSeconds is
// answered BY, and the key operations are told not to cut it afterwards. Every call
// and its answer is logged, without the credentials.
//
// Each call waits for its answer on a thread of its own: calls for different encoders
// are carried out at the same time.
class TOperaEndpoint {
 public:
  // Throws std::invalid_argument for a time zone the system does not have, or an
  // AllowedClients entry that is no address or range.
  TOperaEndpoint(TOperaOption option, TKeyOperations& keys);
  TOperaEndpoint(const TOperaEndpoint&) = delete;
  TOperaEndpoint& operator=(const TOperaEndpoint&) = delete;

  // Listens on [Opera] Address and Port (or `port` when given, 0 for a free one).
  // Throws as THttpServer::Start does.
  void Start();
  void Start(std::uint16_t port);
  std::uint16_t Port() const { return server_.Port(); }
  void Stop() { server_.Stop(); }

  // One call, as the server hands it over.
  THttpResponse Handle(const THttpRequest& request) const;

 private:
  static THttpServerOptions ServerOptions(const TOperaOption& option);

  const TOperaOption option_;
  const TTimeZone hotel_;
  TKeyOperations& keys_;
  THttpServer server_;
};
