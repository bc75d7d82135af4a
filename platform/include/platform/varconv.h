#pragma once
// The Var*From* conversions behind VariantChangeType, in the platform's names and
// signatures: VarXFromY(value, X* out) between numbers, booleans, dates and decimals;
// VarXFromStr(text, lcid, flags, out) reading text; VarBstrFromY(value, lcid, flags,
// BSTR* out) writing it; VarXFromDisp(object, lcid, out) through the object's default
// member. Results, rounding and failure codes are those of VariantChangeType; the
// output is untouched on failure. Text follows the user-default conventions (en-US)
// whatever the lcid.
#include "platform/dispatch.h"

// Flags of the Var*From* functions (not the VARIANT_* flags of VariantChangeType).
inline constexpr ULONG VAR_TIMEVALUEONLY = 0x00000001;
inline constexpr ULONG VAR_DATEVALUEONLY = 0x00000002;
inline constexpr ULONG VAR_VALIDDATE = 0x00000004;
inline constexpr ULONG VAR_CALENDAR_HIJRI = 0x00000008;
inline constexpr ULONG VAR_LOCALBOOL = 0x00000010;
inline constexpr ULONG VAR_FORMAT_NOSUBSTITUTE = 0x00000020;
inline constexpr ULONG VAR_FOURDIGITYEARS = 0x00000040;
inline constexpr ULONG VAR_CALENDAR_THAI = 0x00000080;
inline constexpr ULONG VAR_CALENDAR_GREGORIAN = 0x00000100;
inline constexpr ULONG LOCALE_NOUSEROVERRIDE = 0x80000000;

// To UI1.
HRESULT VarUI1FromI2(SHORT sIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromI4(LONG lIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromI8(LONGLONG i64In, BYTE* pOut) noexcept;
HRESULT VarUI1FromR4(float fltIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromR8(double dblIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromCy(CY cyIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromDate(DATE dateIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromBool(VARIANT_BOOL boolIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromI1(CHAR cIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromUI2(USHORT uiIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromUI4(ULONG ulIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromUI8(ULONGLONG ui64In, BYTE* pOut) noexcept;
HRESULT VarUI1FromDec(const DECIMAL* pdecIn, BYTE* pOut) noexcept;
HRESULT VarUI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BYTE* pOut) noexcept;
HRESULT VarUI1FromDisp(IDispatch* pdispIn, LCID lcid, BYTE* pOut) noexcept;

// To I2.
HRESULT VarI2FromUI1(BYTE bIn, SHORT* pOut) noexcept;
HRESULT VarI2FromI4(LONG lIn, SHORT* pOut) noexcept;
HRESULT VarI2FromI8(LONGLONG i64In, SHORT* pOut) noexcept;
HRESULT VarI2FromR4(float fltIn, SHORT* pOut) noexcept;
HRESULT VarI2FromR8(double dblIn, SHORT* pOut) noexcept;
HRESULT VarI2FromCy(CY cyIn, SHORT* pOut) noexcept;
HRESULT VarI2FromDate(DATE dateIn, SHORT* pOut) noexcept;
HRESULT VarI2FromBool(VARIANT_BOOL boolIn, SHORT* pOut) noexcept;
HRESULT VarI2FromI1(CHAR cIn, SHORT* pOut) noexcept;
HRESULT VarI2FromUI2(USHORT uiIn, SHORT* pOut) noexcept;
HRESULT VarI2FromUI4(ULONG ulIn, SHORT* pOut) noexcept;
HRESULT VarI2FromUI8(ULONGLONG ui64In, SHORT* pOut) noexcept;
HRESULT VarI2FromDec(const DECIMAL* pdecIn, SHORT* pOut) noexcept;
HRESULT VarI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, SHORT* pOut) noexcept;
HRESULT VarI2FromDisp(IDispatch* pdispIn, LCID lcid, SHORT* pOut) noexcept;

// To I4.
HRESULT VarI4FromUI1(BYTE bIn, LONG* pOut) noexcept;
HRESULT VarI4FromI2(SHORT sIn, LONG* pOut) noexcept;
HRESULT VarI4FromI8(LONGLONG i64In, LONG* pOut) noexcept;
HRESULT VarI4FromR4(float fltIn, LONG* pOut) noexcept;
HRESULT VarI4FromR8(double dblIn, LONG* pOut) noexcept;
HRESULT VarI4FromCy(CY cyIn, LONG* pOut) noexcept;
HRESULT VarI4FromDate(DATE dateIn, LONG* pOut) noexcept;
HRESULT VarI4FromBool(VARIANT_BOOL boolIn, LONG* pOut) noexcept;
HRESULT VarI4FromI1(CHAR cIn, LONG* pOut) noexcept;
HRESULT VarI4FromUI2(USHORT uiIn, LONG* pOut) noexcept;
HRESULT VarI4FromUI4(ULONG ulIn, LONG* pOut) noexcept;
HRESULT VarI4FromUI8(ULONGLONG ui64In, LONG* pOut) noexcept;
HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* pOut) noexcept;
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* pOut) noexcept;
HRESULT VarI4FromDisp(IDispatch* pdispIn, LCID lcid, LONG* pOut) noexcept;

// To I8.
HRESULT VarI8FromUI1(BYTE bIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromI2(SHORT sIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromI4(LONG lIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromR4(float fltIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromR8(double dblIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromCy(CY cyIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromDate(DATE dateIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromBool(VARIANT_BOOL boolIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromI1(CHAR cIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromUI2(USHORT uiIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromUI4(ULONG ulIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromUI8(ULONGLONG ui64In, LONGLONG* pOut) noexcept;
HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pOut) noexcept;
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONGLONG* pOut) noexcept;
HRESULT VarI8FromDisp(IDispatch* pdispIn, LCID lcid, LONGLONG* pOut) noexcept;

// To R4.
HRESULT VarR4FromUI1(BYTE bIn, float* pOut) noexcept;
HRESULT VarR4FromI2(SHORT sIn, float* pOut) noexcept;
HRESULT VarR4FromI4(LONG lIn, float* pOut) noexcept;
HRESULT VarR4FromI8(LONGLONG i64In, float* pOut) noexcept;
HRESULT VarR4FromR8(double dblIn, float* pOut) noexcept;
HRESULT VarR4FromCy(CY cyIn, float* pOut) noexcept;
HRESULT VarR4FromDate(DATE dateIn, float* pOut) noexcept;
HRESULT VarR4FromBool(VARIANT_BOOL boolIn, float* pOut) noexcept;
HRESULT VarR4FromI1(CHAR cIn, float* pOut) noexcept;
HRESULT VarR4FromUI2(USHORT uiIn, float* pOut) noexcept;
HRESULT VarR4FromUI4(ULONG ulIn, float* pOut) noexcept;
HRESULT VarR4FromUI8(ULONGLONG ui64In, float* pOut) noexcept;
HRESULT VarR4FromDec(const DECIMAL* pdecIn, float* pOut) noexcept;
HRESULT VarR4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, float* pOut) noexcept;
HRESULT VarR4FromDisp(IDispatch* pdispIn, LCID lcid, float* pOut) noexcept;

// To R8.
HRESULT VarR8FromUI1(BYTE bIn, double* pOut) noexcept;
HRESULT VarR8FromI2(SHORT sIn, double* pOut) noexcept;
HRESULT VarR8FromI4(LONG lIn, double* pOut) noexcept;
HRESULT VarR8FromI8(LONGLONG i64In, double* pOut) noexcept;
HRESULT VarR8FromR4(float fltIn, double* pOut) noexcept;
HRESULT VarR8FromCy(CY cyIn, double* pOut) noexcept;
HRESULT VarR8FromDate(DATE dateIn, double* pOut) noexcept;
HRESULT VarR8FromBool(VARIANT_BOOL boolIn, double* pOut) noexcept;
HRESULT VarR8FromI1(CHAR cIn, double* pOut) noexcept;
HRESULT VarR8FromUI2(USHORT uiIn, double* pOut) noexcept;
HRESULT VarR8FromUI4(ULONG ulIn, double* pOut) noexcept;
HRESULT VarR8FromUI8(ULONGLONG ui64In, double* pOut) noexcept;
HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pOut) noexcept;
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, double* pOut) noexcept;
HRESULT VarR8FromDisp(IDispatch* pdispIn, LCID lcid, double* pOut) noexcept;

// To Cy.
HRESULT VarCyFromUI1(BYTE bIn, CY* pOut) noexcept;
HRESULT VarCyFromI2(SHORT sIn, CY* pOut) noexcept;
HRESULT VarCyFromI4(LONG lIn, CY* pOut) noexcept;
HRESULT VarCyFromI8(LONGLONG i64In, CY* pOut) noexcept;
HRESULT VarCyFromR4(float fltIn, CY* pOut) noexcept;
HRESULT VarCyFromR8(double dblIn, CY* pOut) noexcept;
HRESULT VarCyFromDate(DATE dateIn, CY* pOut) noexcept;
HRESULT VarCyFromBool(VARIANT_BOOL boolIn, CY* pOut) noexcept;
HRESULT VarCyFromI1(CHAR cIn, CY* pOut) noexcept;
HRESULT VarCyFromUI2(USHORT uiIn, CY* pOut) noexcept;
HRESULT VarCyFromUI4(ULONG ulIn, CY* pOut) noexcept;
HRESULT VarCyFromUI8(ULONGLONG ui64In, CY* pOut) noexcept;
HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pOut) noexcept;
HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pOut) noexcept;
HRESULT VarCyFromDisp(IDispatch* pdispIn, LCID lcid, CY* pOut) noexcept;

// To Date.
HRESULT VarDateFromUI1(BYTE bIn, DATE* pOut) noexcept;
HRESULT VarDateFromI2(SHORT sIn, DATE* pOut) noexcept;
HRESULT VarDateFromI4(LONG lIn, DATE* pOut) noexcept;
HRESULT VarDateFromI8(LONGLONG i64In, DATE* pOut) noexcept;
HRESULT VarDateFromR4(float fltIn, DATE* pOut) noexcept;
HRESULT VarDateFromR8(double dblIn, DATE* pOut) noexcept;
HRESULT VarDateFromCy(CY cyIn, DATE* pOut) noexcept;
HRESULT VarDateFromBool(VARIANT_BOOL boolIn, DATE* pOut) noexcept;
HRESULT VarDateFromI1(CHAR cIn, DATE* pOut) noexcept;
HRESULT VarDateFromUI2(USHORT uiIn, DATE* pOut) noexcept;
HRESULT VarDateFromUI4(ULONG ulIn, DATE* pOut) noexcept;
HRESULT VarDateFromUI8(ULONGLONG ui64In, DATE* pOut) noexcept;
HRESULT VarDateFromDec(const DECIMAL* pdecIn, DATE* pOut) noexcept;
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pOut) noexcept;
HRESULT VarDateFromDisp(IDispatch* pdispIn, LCID lcid, DATE* pOut) noexcept;

// To Bool.
HRESULT VarBoolFromUI1(BYTE bIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromI2(SHORT sIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromI4(LONG lIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromI8(LONGLONG i64In, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromR4(float fltIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromR8(double dblIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromCy(CY cyIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromDate(DATE dateIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromI1(CHAR cIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromUI2(USHORT uiIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromUI4(ULONG ulIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromUI8(ULONGLONG ui64In, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromDec(const DECIMAL* pdecIn, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pOut) noexcept;
HRESULT VarBoolFromDisp(IDispatch* pdispIn, LCID lcid, VARIANT_BOOL* pOut) noexcept;

// To I1.
HRESULT VarI1FromUI1(BYTE bIn, CHAR* pOut) noexcept;
HRESULT VarI1FromI2(SHORT sIn, CHAR* pOut) noexcept;
HRESULT VarI1FromI4(LONG lIn, CHAR* pOut) noexcept;
HRESULT VarI1FromI8(LONGLONG i64In, CHAR* pOut) noexcept;
HRESULT VarI1FromR4(float fltIn, CHAR* pOut) noexcept;
HRESULT VarI1FromR8(double dblIn, CHAR* pOut) noexcept;
HRESULT VarI1FromCy(CY cyIn, CHAR* pOut) noexcept;
HRESULT VarI1FromDate(DATE dateIn, CHAR* pOut) noexcept;
HRESULT VarI1FromBool(VARIANT_BOOL boolIn, CHAR* pOut) noexcept;
HRESULT VarI1FromUI2(USHORT uiIn, CHAR* pOut) noexcept;
HRESULT VarI1FromUI4(ULONG ulIn, CHAR* pOut) noexcept;
HRESULT VarI1FromUI8(ULONGLONG ui64In, CHAR* pOut) noexcept;
HRESULT VarI1FromDec(const DECIMAL* pdecIn, CHAR* pOut) noexcept;
HRESULT VarI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CHAR* pOut) noexcept;
HRESULT VarI1FromDisp(IDispatch* pdispIn, LCID lcid, CHAR* pOut) noexcept;

// To UI2.
HRESULT VarUI2FromUI1(BYTE bIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromI2(SHORT sIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromI4(LONG lIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromI8(LONGLONG i64In, USHORT* pOut) noexcept;
HRESULT VarUI2FromR4(float fltIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromR8(double dblIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromCy(CY cyIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromDate(DATE dateIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromBool(VARIANT_BOOL boolIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromI1(CHAR cIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromUI4(ULONG ulIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromUI8(ULONGLONG ui64In, USHORT* pOut) noexcept;
HRESULT VarUI2FromDec(const DECIMAL* pdecIn, USHORT* pOut) noexcept;
HRESULT VarUI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, USHORT* pOut) noexcept;
HRESULT VarUI2FromDisp(IDispatch* pdispIn, LCID lcid, USHORT* pOut) noexcept;

// To UI4.
HRESULT VarUI4FromUI1(BYTE bIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromI2(SHORT sIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromI4(LONG lIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromI8(LONGLONG i64In, ULONG* pOut) noexcept;
HRESULT VarUI4FromR4(float fltIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromR8(double dblIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromCy(CY cyIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromDate(DATE dateIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromBool(VARIANT_BOOL boolIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromI1(CHAR cIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromUI2(USHORT uiIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromUI8(ULONGLONG ui64In, ULONG* pOut) noexcept;
HRESULT VarUI4FromDec(const DECIMAL* pdecIn, ULONG* pOut) noexcept;
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG* pOut) noexcept;
HRESULT VarUI4FromDisp(IDispatch* pdispIn, LCID lcid, ULONG* pOut) noexcept;

// To UI8.
HRESULT VarUI8FromUI1(BYTE bIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromI2(SHORT sIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromI4(LONG lIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromI8(LONGLONG i64In, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromR4(float fltIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromR8(double dblIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromCy(CY cyIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromDate(DATE dateIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromBool(VARIANT_BOOL boolIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromI1(CHAR cIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromUI2(USHORT uiIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromUI4(ULONG ulIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONGLONG* pOut) noexcept;
HRESULT VarUI8FromDisp(IDispatch* pdispIn, LCID lcid, ULONGLONG* pOut) noexcept;

// To Dec.
HRESULT VarDecFromUI1(BYTE bIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromI2(SHORT sIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromI4(LONG lIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pOut) noexcept;
HRESULT VarDecFromR4(float fltIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromR8(double dblIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromCy(CY cyIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromDate(DATE dateIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromI1(CHAR cIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromUI2(USHORT uiIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromUI4(ULONG ulIn, DECIMAL* pOut) noexcept;
HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pOut) noexcept;
HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DECIMAL* pOut) noexcept;
HRESULT VarDecFromDisp(IDispatch* pdispIn, LCID lcid, DECIMAL* pOut) noexcept;

// To Bstr.
HRESULT VarBstrFromUI1(BYTE bIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromI2(SHORT sIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromI8(LONGLONG i64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromR4(float fltIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromR8(double dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromI1(CHAR cIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromUI2(USHORT uiIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromUI4(ULONG ulIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromUI8(ULONGLONG ui64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
HRESULT VarBstrFromDisp(IDispatch* pdispIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) noexcept;
