// A client of the installed component: creates a setting by ProgID, binds it to a property of
// the instrument and prints the value it reads there. Exit status 0 when all of that worked.
#include <cstdio>

#include "acquiremode/interfaces.h"
#include "platform/activation.h"

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int status = 0;
    CLSID clsid{};
    IAcquireSetting* setting = nullptr;
    if (FAILED(CLSIDFromProgID(u"Vostra.Korrin.Acquire.Setting", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAcquireSetting,
                                reinterpret_cast<void**>(&setting)))) {
        std::fprintf(stderr, "the setting class is not available\n");
        status = 2;
    } else {
        BSTR path = SysAllocString(u"Camera.Gain");
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = setting->put_Path(path);
        if (SUCCEEDED(hr)) hr = setting->Retrieve();
        if (SUCCEEDED(hr)) hr = setting->get_Value(&value);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
        if (SUCCEEDED(hr)) {
            std::printf("Camera.Gain = %d\n", static_cast<int>(value.lVal));
        } else {
            std::fprintf(stderr, "reading Camera.Gain failed: 0x%08X\n", static_cast<unsigned>(hr));
            status = 3;
        }
        VariantClear(&value);
        SysFreeString(path);
        setting->Release();
    }
    CoUninitialize();
    return status;
}
