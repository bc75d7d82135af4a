// Fuzz target: the property-record reader over outside bytes. A version word, then value
// records one after another, as a stored setting or profile holds them. Each value read is
// written again and the written bytes must read back and write to the very same bytes: the
// reader and the writer agree on everything the reader accepts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "persist/value_record.h"
#include "platform/com.h"
#include "platform/stream.h"

namespace {

std::vector<BYTE> written(const VARIANT& value) {
    platform::com_ptr<IStream> out;
    if (FAILED(platform::create_memory_stream(out.put()))) std::abort();
    if (FAILED(acquiremode::persist::WriteValueRecord(out.get(), value))) std::abort();
    const auto bytes = platform::memory_stream_bytes(out.get());
    return {bytes.begin(), bytes.end()};
}

void check_round_trip(const VARIANT& value) {
    // Objects come back only through classes served in the process; none is, here.
    const auto first = written(value);
    platform::com_ptr<IStream> in;
    if (FAILED(platform::create_memory_stream(first.data(), first.size(), in.put()))) std::abort();
    platform::unique_variant again;
    if (FAILED(acquiremode::persist::ReadValueRecord(in.get(), &again))) std::abort();
    if (written(again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Object payloads name classes; their lookup must not reach a registry of the machine's.
    setenv("VS_REGISTRY", "/nonexistent/vs-fuzz/registry.db", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::com_ptr<IStream> stream;
    if (FAILED(platform::create_memory_stream(data, size, stream.put()))) return 0;
    acquiremode::persist::value_record_reader reader(stream.get());
    DWORD version = 0;
    if (FAILED(reader.read_bytes(&version, sizeof version))) return 0;
    for (int i = 0; i < 64; ++i) {
        platform::unique_variant value;
        if (FAILED(reader.read_value(&value))) break;
        check_round_trip(value);
    }
    return 0;
}
