// Arbitrary texts to the Base64 decoder: what it accepts encodes back to
// the same text (one encoding per byte string).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string plain;
    if (!base64_decode(text, size, &plain)) {
        return 0;
    }
    if (base64_encode(plain.data(), plain.size()) != std::string(text, size)) {
        abort();
    }
    return 0;
}
