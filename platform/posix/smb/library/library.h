// libsmbclient, loaded with dlopen when the first share is listed, so a local listing
// neither loads nor needs it. Its header is included here and in the folder's own
// sources only: nothing outside platform/posix/smb/ sees the library's types.
#pragma once

#include <dlfcn.h>
#include <libsmbclient.h>

#include "zv/file/scoped_handle.h"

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

inline void close_library(void* library) { ::dlclose(library); }
using library_handle = zv::file::scoped_handle<zv::file::closed_by<void*, close_library, 0>>;

// Loads the library into `library` and binds its calls into `api`; false where it is
// missing or lacks a call.
bool load_smbclient(library_handle& library, smb_api& api);

// The same, where the library is loaded already; false where it is not.
bool bind_loaded_smbclient(library_handle& library, smb_api& api);

}  // namespace platform::posix
