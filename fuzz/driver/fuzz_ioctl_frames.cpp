// Any bytes as an ioctl frame, in both directions.
#include <cstdint>

#include "drvseam_ioctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvseam_ioctl_request req;
    if (drvseam_ioctl_decode_request(data, size, &req)) {
        drvseam_ioctl_encode_request(req);
    }
    drvseam_ioctl_answer ans;
    if (drvseam_ioctl_decode_answer(data, size, &ans)) {
        drvseam_ioctl_encode_answer(ans);
    }
    return 0;
}
