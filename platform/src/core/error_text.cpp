#include "platform/error_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

struct meaning {
    HRESULT hr;
    const char* text;
};

// Kept in code order; the win32 codes of a file-based call say what happened to the file.
constexpr meaning k_meanings[] = {
    {E_NOTIMPL, "not implemented"},
    {E_NOINTERFACE, "the object does not offer that interface"},
    {E_POINTER, "a required pointer was null"},
    {E_ABORT, "the operation was stopped"},
    {E_FAIL, "the call failed"},
    {CO_E_NOT_SUPPORTED, "not supported"},
    {E_UNEXPECTED, "unexpected failure"},
    {DISP_E_UNKNOWNINTERFACE, "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "no such member"},
    {DISP_E_PARAMNOTFOUND, "an argument is missing"},
    {DISP_E_TYPEMISMATCH, "type mismatch"},
    {DISP_E_UNKNOWNNAME, "unknown name"},
    {DISP_E_NONAMEDARGS, "named arguments are not accepted"},
    {DISP_E_BADVARTYPE, "unsupported value type"},
    {DISP_E_EXCEPTION, "the object raised an error"},
    {DISP_E_OVERFLOW, "the value is out of range for its type"},
    {DISP_E_BADINDEX, "index out of range"},
    {DISP_E_UNKNOWNLCID, "unknown locale"},
    {DISP_E_ARRAYISLOCKED, "the array is locked"},
    {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
    {DISP_E_PARAMNOTOPTIONAL, "a required argument is missing"},
    {DISP_E_NOTACOLLECTION, "not a collection"},
    {DISP_E_DIVBYZERO, "division by zero"},
    {TYPE_E_LIBNOTREGISTERED, "the type library is not registered"},
    {TYPE_E_ELEMENTNOTFOUND, "no such element in the type information"},
    {TYPE_E_CANTLOADLIBRARY, "the type library cannot be loaded"},
    {STG_E_INVALIDFUNCTION, "invalid storage operation"},
    {STG_E_FILENOTFOUND, "not found"},
    {STG_E_PATHNOTFOUND, "the folder does not exist"},
    {STG_E_TOOMANYOPENFILES, "too many open files"},
    {STG_E_ACCESSDENIED, "access denied"},
    {STG_E_INSUFFICIENTMEMORY, "out of memory"},
    {STG_E_INVALIDPOINTER, "a required pointer was null"},
    {STG_E_DISKISWRITEPROTECTED, "the disk is write-protected"},
    {STG_E_SEEKERROR, "a position beyond what a stream can hold"},
    {STG_E_WRITEFAULT, "the file cannot be written"},
    {STG_E_READFAULT, "the file cannot be read"},
    {STG_E_SHAREVIOLATION, "the file is in use"},
    {STG_E_LOCKVIOLATION, "the file is locked"},
    {STG_E_FILEALREADYEXISTS, "the file already exists"},
    {STG_E_INVALIDPARAMETER, "invalid argument"},
    {STG_E_MEDIUMFULL, "the disk is full"},
    {STG_E_INVALIDHEADER, "not a compound file"},
    {STG_E_INVALIDNAME, "bad element name"},
    {STG_E_UNKNOWN, "unknown storage failure"},
    {STG_E_INVALIDFLAG, "invalid mode flags"},
    {STG_E_INUSE, "the element is in use"},
    {STG_E_REVERTED, "the element was reverted or removed"},
    {STG_E_CANTSAVE, "cannot save"},
    {STG_E_OLDFORMAT, "an older format than this reader knows"},
    {STG_E_DOCFILECORRUPT, "the file is damaged"},
    {STG_E_INCOMPLETE, "the file is incomplete"},
    {OLE_E_BLANK, "the object holds nothing to save"},
    {REGDB_E_READREGDB, "the registry cannot be read"},
    {REGDB_E_WRITEREGDB, "the registry cannot be written"},
    {REGDB_E_KEYMISSING, "a registry key is missing"},
    {REGDB_E_INVALIDVALUE, "a registry value is invalid"},
    {REGDB_E_CLASSNOTREG, "the class is not registered"},
    {REGDB_E_IIDNOTREG, "the interface is not registered"},
    {CLASS_E_NOAGGREGATION, "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "the library does not serve that class"},
    {CONNECT_E_NOCONNECTION, "no such connection"},
    {CONNECT_E_ADVISELIMIT, "no more connections are accepted"},
    {CONNECT_E_CANNOTCONNECT, "the sink cannot be connected"},
    {CO_E_NOTINITIALIZED, "the component runtime is not initialised on this thread"},
    {CO_E_CLASSSTRING, "not a known class name or identifier"},
    {CO_E_DLLNOTFOUND, "the server library was not found"},
    {CO_E_ERRORINDLL, "the server library cannot be loaded"},
    {CO_E_OBJNOTCONNECTED, "the object is not connected"},
    {E_ACCESSDENIED, "access denied"},
    {E_HANDLE, "invalid handle"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "invalid argument"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "not found"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "the folder does not exist"},
    {HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION), "locked by another writer"},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "the registry file is damaged"},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "the registry file cannot be opened"},
};

}  // namespace

const char* error_meaning(HRESULT hr) noexcept {
    for (const meaning& m : k_meanings)
        if (m.hr == hr) return m.text;
    return nullptr;
}

std::string describe_error(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    if (const char* text = error_meaning(hr)) return std::string(text) + " (" + code + ")";
    return std::string("error ") + code;
}

std::string describe_status(long status) {
    const char* text = error_meaning(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status)));
    return std::string(text ? text : "failed") + " (error " + std::to_string(status) + ")";
}

}  // namespace platform
