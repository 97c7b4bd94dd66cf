/*
 * Opens libsmbclient at run time and fills a table of function pointers from it. The two entry
 * points differ only in their dlopen flags; both hand the result to one helper that stores the
 * handle and looks up the symbols, and true means that every pointer is set.
 */
#include "platform/posix/smb/library/library.h"

namespace platform::posix {

namespace {

// Debian's libsmbclient package; the unversioned name comes only with the headers.
constexpr char library_name[] = "libsmbclient.so.0";

template <class Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The name is written once, so the symbol looked up and the field it fills cannot differ.
#define TOLVANE_BIND(name) bind(library, #name, api.name)
bool bind_api(void* library, smb_api& api) {
    return TOLVANE_BIND(smbc_new_context) && TOLVANE_BIND(smbc_init_context) && TOLVANE_BIND(smbc_free_context) &&
           TOLVANE_BIND(smbc_setDebug) && TOLVANE_BIND(smbc_setLogCallback) && TOLVANE_BIND(smbc_setTimeout) &&
           TOLVANE_BIND(smbc_setOptionUseKerberos) && TOLVANE_BIND(smbc_setOptionFallbackAfterKerberos) &&
           TOLVANE_BIND(smbc_setOptionNoAutoAnonymousLogin) && TOLVANE_BIND(smbc_setOptionUserData) &&
           TOLVANE_BIND(smbc_getOptionUserData) && TOLVANE_BIND(smbc_setFunctionAuthDataWithContext) &&
           TOLVANE_BIND(smbc_getFunctionOpendir) && TOLVANE_BIND(smbc_getFunctionReaddirPlus) &&
           TOLVANE_BIND(smbc_getFunctionClosedir);
}
#undef TOLVANE_BIND

bool bound(void* opened, library_handle& library, smb_api& api) {
    // Ownership is taken before binding, so after a missing symbol `library` still holds the
    // handle: go by the result, not by the handle.
    library.reset(opened);
    return library.valid() && bind_api(library.get(), api);
}

}  // namespace

bool load_smbclient(library_handle& library, smb_api& api) {
    // Kept mapped once loaded (RTLD_NODELETE): its libraries are not made to be unloaded.
    return bound(::dlopen(library_name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), library, api);
}

// With RTLD_NOLOAD dlopen returns null rather than load the library; a handle it does return
// counts as a further reference.
bool bind_loaded_smbclient(library_handle& library, smb_api& api) {
    return bound(::dlopen(library_name, RTLD_NOW | RTLD_NOLOAD), library, api);
}

}  // namespace platform::posix
