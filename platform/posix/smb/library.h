// libsmbclient, loaded with dlopen when the first share is listed, so a local listing
// neither loads nor needs it. Its header is included here and in the folder's own
// sources only: nothing outside platform/posix/smb/ sees the library's types.
#pragma once

#include <libsmbclient.h>
#include <memory>

namespace platform::posix {

// The few calls of the library used here, bound with dlsym.
struct smb_api {
    decltype(&::smbc_new_context) smbc_new_context;
    decltype(&::smbc_init_context) smbc_init_context;
    decltype(&::smbc_free_context) smbc_free_context;
    decltype(&::smbc_setDebug) smbc_setDebug;
    decltype(&::smbc_setLogCallback) smbc_setLogCallback;
    decltype(&::smbc_setTimeout) smbc_setTimeout;
    decltype(&::smbc_setOptionUseKerberos) smbc_setOptionUseKerberos;
    decltype(&::smbc_setOptionFallbackAfterKerberos) smbc_setOptionFallbackAfterKerberos;
    decltype(&::smbc_setOptionNoAutoAnonymousLogin) smbc_setOptionNoAutoAnonymousLogin;
    decltype(&::smbc_setOptionUserData) smbc_setOptionUserData;
    decltype(&::smbc_getOptionUserData) smbc_getOptionUserData;
    decltype(&::smbc_setFunctionAuthDataWithContext) smbc_setFunctionAuthDataWithContext;
    decltype(&::smbc_getFunctionOpendir) smbc_getFunctionOpendir;
    decltype(&::smbc_getFunctionReaddirPlus) smbc_getFunctionReaddirPlus;
    decltype(&::smbc_getFunctionClosedir) smbc_getFunctionClosedir;
};

struct library_closer {
    void operator()(void* library) const;
};
using library_handle = std::unique_ptr<void, library_closer>;

// The library, loaded and bound into `api`; null where it is missing or lacks a call.
library_handle load_smbclient(smb_api& api);

// The library's own handle where it is loaded already, bound into `api`; null where
// it is not.
library_handle loaded_smbclient(smb_api& api);

}  // namespace platform::posix
