// Arbitrary UCI file texts: the parser either accepts them, giving sections
// whose lookups work, or refuses them with an error and nothing kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ucicfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ucicfg_package pkg;
    std::string error;
    const char* text = reinterpret_cast<const char*>(data);
    if (ucicfg_parse(text, size, &pkg, &error) != 0) {
        if (error.empty() || !pkg.sections.empty()) {
            abort();
        }
        return 0;
    }
    for (const ucicfg_section& s : pkg.sections) {
        if (!s.name.empty() && ucicfg_section_find(&pkg, s.name.c_str()) == nullptr) {
            abort();
        }
        for (const ucicfg_option& o : s.options) {
            if (!o.is_list && ucicfg_option_string(&s, o.name.c_str()) == nullptr) {
                abort();
            }
        }
    }
    return 0;
}
