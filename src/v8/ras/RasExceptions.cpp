/*
 * Registers the V8 layer's and the administration client's exception kinds with
 * DefaultThrowableResolver, once per process. The two flags of an entry tell whether the kind can
 * be made without a message and with one. The AgentAdmin kinds need their own entries because they
 * do not derive from V8Exception.
 */
#include <mutex>

#include "v8/core/DefaultThrowableResolver.h"
#include "v8/ras/V8Exception.h"
#include "v8/ras/admin/AgentAdminException.h"
#include "v8/ras/client/V8ConnectionException.h"
#include "v8/ras/internal/admin/AgentAdminBadParameterException.h"
#include "v8/ras/service/V8ServiceException.h"

namespace zarvent::v8::ras {

void registerRasExceptions() {
  static std::once_flag once;
  // A concurrent caller waits here until the running registration ends, so the kinds are present
  // when this returns. If a registration throws, the flag stays unset and the next call runs the
  // whole list again.
  std::call_once(once, [] {
    using core::DefaultThrowableResolver;
    using namespace service;
    using namespace admin;
    // (without message, with message): only the constructors each kind offers.
    DefaultThrowableResolver::registerKind<V8Exception>(true, true);
    DefaultThrowableResolver::registerKind<client::V8ConnectionException>(false, false);
    DefaultThrowableResolver::registerKind<V8ServiceException>(true, true);
    DefaultThrowableResolver::registerKind<V8UnsupportedServiceException>(true, true);
    DefaultThrowableResolver::registerKind<V8ServiceFormatException>(true, true);
    DefaultThrowableResolver::registerKind<V8UnexpectedMessageException>(true, true);
    DefaultThrowableResolver::registerKind<V8ProcessMessageException>(false, true);
    // Made without a message, as AgentAdminConnectionProxy::FormatFactory::createFormat() does for
    // a version it does not know.
    DefaultThrowableResolver::registerKind<V8UnsupportedServiceFormatException>(true, false);
    DefaultThrowableResolver::registerKind<AgentAdminException>(false, true);
    DefaultThrowableResolver::registerKind<AgentAdminAuthenticationException>(false, true);
    DefaultThrowableResolver::registerKind<AgentAdminConnectionException>(false, true);
    DefaultThrowableResolver::registerKind<AgentAdminNotFoundException>(false, true);
    DefaultThrowableResolver::registerKind<internal::admin::AgentAdminBadParameterException>(false,
                                                                                             true);
    DefaultThrowableResolver::registerKind<AgentAdminOperationException>(false, true);
  });
}

}  // namespace zarvent::v8::ras
