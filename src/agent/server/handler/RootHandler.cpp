#include "agent/server/handler/RootHandler.h"

namespace zarvent::agent::server::handler {

const char* const RootHandler::kUsage =
    "zarvent remote agent usage:\n"
    "(get)/ping : return \"OK\"\n"
    "(get)/version : return agent's version number\n"
    "(get)/config : show current server configuration\n"
    "(post)/config : write server configuration\n"
    "(get)/accessibility : test catalogs for read/write capabiblities\n"
    "(get)/watchmap : show current watched log files\n"
    "(get)/logrecords?[section=<section>]&[max=<max-num-records>]&[filter=<json-filter>]&[ack]&"
    "[global-lock=<true|false>]&[max-token-length=<max-symbols>]&[exclude-data=<field1,field2,"
    "...,fieldN>]&[draft=<true|false>]&[delay=<N-ms>] : return log records\n"
    "(get)/ack : signal to confirm access last read log records\n"
    "(get)/sessionsinfo : show cluster's sessions info\n"
    "(get)/tjlogconfig : show tech-journal config content\n"
    "(post)/tjlogconfig : write tech-journal config content\n"
    "(get)/execquery?query=<query-text>&connection=<jdbc-cnn-string>&user=<db-user-name>&pass="
    "<db-user-password> : return query resultset\n";

HttpReply RootHandler::get(const RouteResource& route, const RequestPtr& request) {
  DefaultResponder::get(route, request);
  return HttpReply::text(200, "text/plain", kUsage);
}

}  // namespace zarvent::agent::server::handler
