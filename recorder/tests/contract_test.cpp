// The host contract's vtable slots, where the component calls them by position (slots
// count IUnknown's three and IDispatch's four first).
#include <gtest/gtest.h>

#include "host/host_contract.h"
#include "platform/dual.h"

namespace {

template <class P>
long slot_of(P member) {
    return static_cast<long>(platform::dispatch_detail::vtable_offset_of(member) /
                             static_cast<std::ptrdiff_t>(sizeof(void*)));
}

TEST(HostContract, MembersSitInTheSlotsTheComponentCalls) {
    EXPECT_EQ(slot_of(&IMipArrayProperty::GetElementCount), 3);
    EXPECT_EQ(slot_of(&IMipParameter::get_Value), 7);
    EXPECT_EQ(slot_of(&IMipParameter::FormatValue), 21);
    EXPECT_EQ(slot_of(&IMipRecorder::Start), 7);
    EXPECT_EQ(slot_of(&IMipRecorder::Stop), 8);
    EXPECT_EQ(slot_of(&IMipRecorder::get_Text), 9);
    EXPECT_EQ(slot_of(&IMipRecorder::get_State), 10);
    EXPECT_EQ(slot_of(&IMipRecorder::NewVariableNumber), 11);
    EXPECT_EQ(slot_of(&IMipRecorder::Write), 12);
}

TEST(HostContract, IdentifiersAreTheContractsOwn) {
    EXPECT_EQ(platform::to_string(host_contract::CLSID_VsHostRoot), "{50365DE1-1351-4490-A882-106999DC3067}");
    EXPECT_EQ(platform::to_string(IID_IMipArrayProperty), "{F4496B6F-431A-4C83-9A83-E631B0F6E86E}");
    EXPECT_EQ(platform::to_string(IID_IMipParameter), "{D8DA140B-EC14-4576-81CE-EF2C9339168F}");
    EXPECT_EQ(platform::to_string(IID_IMipParameterEvents), "{FCD0177C-2038-49EA-A580-2B63FFAD6701}");
    EXPECT_EQ(platform::to_string(IID_IMipRecorder), "{9CD45024-92D1-47AF-A2A8-7636DE31F819}");
    EXPECT_EQ(host_contract::E_VALUE_NOT_CONVERTIBLE, static_cast<HRESULT>(0xE0020003u));
    EXPECT_EQ(host_contract::E_VALUE_NOT_IN_LIST, static_cast<HRESULT>(0xE0020008u));
}

}  // namespace
