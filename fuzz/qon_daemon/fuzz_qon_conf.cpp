// A configuration file of any content, applied over the defaults, then the
// policy decoded and the dump file name resolved as the start-up does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qon_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QON_CONFIG_T conf;
    memset(&conf, 0, sizeof(conf));
    qon_config_set_defaults(&conf);
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (fp == nullptr) {
        return 0;
    }
    qon_config_parse_stream(&conf, fp);
    fclose(fp);
    qon_decode_rej_policy(&conf);
    qon_config_resolve_seldbg_file(&conf);
    for (int code = 0; code <= 16; code++) {
        qon_rejection_applies(&conf, code);
    }
    free(conf.seldbg_filename);
    return 0;
}
