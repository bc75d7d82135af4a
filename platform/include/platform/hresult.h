#pragma once
// Result codes. Values are the platform's own so that they can cross the
// host contract and appear in stored error logs unchanged.
#include "platform/types.h"

constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

constexpr HRESULT make_hresult(std::uint32_t v) noexcept { return static_cast<HRESULT>(v); }
constexpr std::uint32_t FACILITY_WIN32 = 7;
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t err) noexcept {
    return err == 0 ? 0 : make_hresult((err & 0xFFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
constexpr std::uint32_t HRESULT_CODE(HRESULT hr) noexcept { return static_cast<std::uint32_t>(hr) & 0xFFFFu; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_UNEXPECTED = make_hresult(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = make_hresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = make_hresult(0x80004002);
inline constexpr HRESULT E_POINTER = make_hresult(0x80004003);
inline constexpr HRESULT E_ABORT = make_hresult(0x80004004);
inline constexpr HRESULT E_FAIL = make_hresult(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = make_hresult(0x80070005);
inline constexpr HRESULT E_HANDLE = make_hresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = make_hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = make_hresult(0x80070057);

inline constexpr HRESULT CO_E_NOTINITIALIZED = make_hresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = make_hresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = make_hresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = make_hresult(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = make_hresult(0x800401FD);
inline constexpr HRESULT RPC_E_CHANGED_MODE = make_hresult(0x80010106);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = make_hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = make_hresult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = make_hresult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = make_hresult(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = make_hresult(0x80040152);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = make_hresult(0x80040153);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = make_hresult(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = make_hresult(0x80040155);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = make_hresult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = make_hresult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = make_hresult(0x80040202);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = make_hresult(0x80040203);
inline constexpr HRESULT SELFREG_E_TYPELIB = make_hresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = make_hresult(0x80040201);
inline constexpr HRESULT OLE_E_BLANK = make_hresult(0x80040007);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = make_hresult(0x80004021);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = make_hresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = make_hresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = make_hresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = make_hresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = make_hresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = make_hresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = make_hresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = make_hresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = make_hresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = make_hresult(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = make_hresult(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = make_hresult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = make_hresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = make_hresult(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = make_hresult(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = make_hresult(0x80020011);
inline constexpr HRESULT DISP_E_DIVBYZERO = make_hresult(0x80020012);

inline constexpr HRESULT TYPE_E_BUFFERTOOSMALL = make_hresult(0x80028016);
inline constexpr HRESULT TYPE_E_INVDATAREAD = make_hresult(0x80028018);
inline constexpr HRESULT TYPE_E_UNSUPFORMAT = make_hresult(0x80028019);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = make_hresult(0x8002801C);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = make_hresult(0x8002801D);
inline constexpr HRESULT TYPE_E_UNDEFINEDTYPE = make_hresult(0x80028027);
inline constexpr HRESULT TYPE_E_QUALIFIEDNAMEDISALLOWED = make_hresult(0x80028028);
inline constexpr HRESULT TYPE_E_INVALIDSTATE = make_hresult(0x80028029);
inline constexpr HRESULT TYPE_E_WRONGTYPEKIND = make_hresult(0x8002802A);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = make_hresult(0x8002802B);
inline constexpr HRESULT TYPE_E_AMBIGUOUSNAME = make_hresult(0x8002802C);
inline constexpr HRESULT TYPE_E_NAMECONFLICT = make_hresult(0x8002802D);
inline constexpr HRESULT TYPE_E_UNKNOWNLCID = make_hresult(0x8002802E);
inline constexpr HRESULT TYPE_E_DLLFUNCTIONNOTFOUND = make_hresult(0x8002802F);
inline constexpr HRESULT TYPE_E_BADMODULEKIND = make_hresult(0x800288BD);
inline constexpr HRESULT TYPE_E_SIZETOOBIG = make_hresult(0x800288C5);
inline constexpr HRESULT TYPE_E_DUPLICATEID = make_hresult(0x800288C6);
inline constexpr HRESULT TYPE_E_INVALIDID = make_hresult(0x800288CF);
inline constexpr HRESULT TYPE_E_TYPEMISMATCH = make_hresult(0x80028CA0);
inline constexpr HRESULT TYPE_E_OUTOFBOUNDS = make_hresult(0x80028CA1);
inline constexpr HRESULT TYPE_E_IOERROR = make_hresult(0x80028CA2);
inline constexpr HRESULT TYPE_E_CANTCREATETMPFILE = make_hresult(0x80028CA3);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = make_hresult(0x80029C4A);
inline constexpr HRESULT TYPE_E_INCONSISTENTPROPFUNCS = make_hresult(0x80029C83);
inline constexpr HRESULT TYPE_E_CIRCULARTYPE = make_hresult(0x80029C84);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = make_hresult(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = make_hresult(0x80030002);
inline constexpr HRESULT STG_E_PATHNOTFOUND = make_hresult(0x80030003);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = make_hresult(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = make_hresult(0x80030005);
inline constexpr HRESULT STG_E_INVALIDHANDLE = make_hresult(0x80030006);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = make_hresult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = make_hresult(0x80030009);
inline constexpr HRESULT STG_E_NOMOREFILES = make_hresult(0x80030012);
inline constexpr HRESULT STG_E_DISKISWRITEPROTECTED = make_hresult(0x80030013);
inline constexpr HRESULT STG_E_SEEKERROR = make_hresult(0x80030019);
inline constexpr HRESULT STG_E_WRITEFAULT = make_hresult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = make_hresult(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = make_hresult(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = make_hresult(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = make_hresult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = make_hresult(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = make_hresult(0x80030070);
inline constexpr HRESULT STG_E_ABNORMALAPIEXIT = make_hresult(0x800300FA);
inline constexpr HRESULT STG_E_INVALIDHEADER = make_hresult(0x800300FB);
inline constexpr HRESULT STG_E_INVALIDNAME = make_hresult(0x800300FC);
inline constexpr HRESULT STG_E_UNKNOWN = make_hresult(0x800300FD);
inline constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = make_hresult(0x800300FE);
inline constexpr HRESULT STG_E_INVALIDFLAG = make_hresult(0x800300FF);
inline constexpr HRESULT STG_E_INUSE = make_hresult(0x80030100);
inline constexpr HRESULT STG_E_NOTCURRENT = make_hresult(0x80030101);
inline constexpr HRESULT STG_E_REVERTED = make_hresult(0x80030102);
inline constexpr HRESULT STG_E_CANTSAVE = make_hresult(0x80030103);
inline constexpr HRESULT STG_E_OLDFORMAT = make_hresult(0x80030104);
inline constexpr HRESULT STG_E_OLDDLL = make_hresult(0x80030105);
inline constexpr HRESULT STG_E_SHAREREQUIRED = make_hresult(0x80030106);
inline constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = make_hresult(0x80030107);
inline constexpr HRESULT STG_E_EXTANTMARSHALLINGS = make_hresult(0x80030108);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = make_hresult(0x80030109);
inline constexpr HRESULT STG_E_BADBASEADDRESS = make_hresult(0x80030110);
inline constexpr HRESULT STG_E_INCOMPLETE = make_hresult(0x80030201);
inline constexpr HRESULT STG_E_TERMINATED = make_hresult(0x80030202);
inline constexpr HRESULT STG_S_CONVERTED = make_hresult(0x00030200);

// Registry results are the platform's plain error numbers, not HRESULTs.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_LOCK_VIOLATION = 33;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr LONG ERROR_TIMEOUT = 1460;
