#include "agent/server/handler/NotFoundHandler.h"

namespace zarvent::agent::server::handler {

static HttpReply notFound() { return HttpReply::text(404, "text/plain", "Not Found"); }

HttpReply NotFoundHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  return notFound();
}
HttpReply NotFoundHandler::post(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::post(route, request);
  return notFound();
}
HttpReply NotFoundHandler::put(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::put(route, request);
  return notFound();
}
HttpReply NotFoundHandler::del(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::del(route, request);
  return notFound();
}
HttpReply NotFoundHandler::other(const std::string& method, const RouteResource& route,
                                 const RequestPtr& request) {
  DefaultResponder::other(method, route, request);
  return notFound();
}

}  // namespace zarvent::agent::server::handler
