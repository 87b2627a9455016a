// JPEG files through libjxl's lossless JPEG transcoding: the DCT
// coefficients are packed again with JPEG XL's entropy coder, and the stored
// reconstruction data gives the JPEG file back byte for byte. One thread
// only, so that the same image gives the same bytes on every run.
#include "precomp.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cstring>

namespace arc::precomp {

namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

} // namespace

bool JpegExtent(const uint8_t* p, size_t n, size_t* size, uint64_t* pixels)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF)
        return false;
    size_t i = 2;
    bool frame = false, scan = false;
    *pixels = 0;
    while (i + 2 <= n) {
        if (p[i] != 0xFF)
            return false;
        while (i + 1 < n && p[i + 1] == 0xFF)
            ++i; // fill bytes
        if (i + 2 > n)
            return false;
        uint8_t m = p[i + 1];
        i += 2;
        if (m == 0xD9) {
            *size = i;
            return frame && scan;
        }
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01)
            continue;
        if (m == 0x00 || m == 0xD8 || i + 2 > n)
            return false;
        uint32_t len = Be16(p + i);
        if (len < 2 || i + len > n)
            return false;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (len < 8 || frame)
                return false;
            uint64_t h = Be16(p + i + 3), w = Be16(p + i + 5), comps = p[i + 7];
            *pixels = std::max<uint64_t>(h, 1) * w * std::max<uint64_t>(comps, 1);
            frame = true;
        }
        i += len;
        if (m == 0xDA) {
            scan = true;
            // Entropy-coded data runs to the next marker that is neither a
            // stuffed zero nor a restart marker.
            while (i + 1 < n) {
                if (p[i] == 0xFF && p[i + 1] != 0x00 && !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7))
                    break;
                i += p[i] == 0xFF ? 2 : 1;
            }
        }
    }
    return false;
}

uint64_t JpegPackMemory(uint64_t pixels, size_t size)
{
    // libjxl holds the coefficients as read and as coded, and its coding
    // state beside them: measured peaks of libjxl 0.7 when transcoding at
    // effort 7 were 7 to 12.7 bytes per pixel and component (photographs of
    // 0.1 to 16 MB, baseline and progressive, 4:4:4 to 4:2:0); 14 plus the
    // file a few times.
    return pixels * 14 + uint64_t(size) * 3 + (16ull << 20);
}

uint64_t JpegUnpackMemory(uint64_t pixels, size_t size)
{
    // Giving the JPEG back holds far less: measured peaks were 2.2 to 3.5
    // bytes per pixel and component, the file and the program included.
    return pixels * 4 + uint64_t(size) * 2 + (16ull << 20);
}

bool JpegToJxl(const uint8_t* jpeg, size_t n, uint64_t memLimit, Bytes* jxl)
{
    (void)memLimit; // the caller has bounded JpegMemory() by it
    jxl->clear();
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    if (!enc)
        return false;
    bool ok = JxlEncoderUseContainer(enc, JXL_TRUE) == JXL_ENC_SUCCESS &&
              JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE) == JXL_ENC_SUCCESS;
    JxlEncoderFrameSettings* fs = ok ? JxlEncoderFrameSettingsCreate(enc, nullptr) : nullptr;
    ok = fs && JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, 7) == JXL_ENC_SUCCESS &&
         JxlEncoderAddJPEGFrame(fs, jpeg, n) == JXL_ENC_SUCCESS;
    if (ok) {
        JxlEncoderCloseInput(enc);
        jxl->resize(n / 2 + 4096);
        size_t have = 0;
        for (;;) {
            uint8_t* next = jxl->data() + have;
            size_t avail = jxl->size() - have;
            JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
            have = size_t(next - jxl->data());
            if (st == JXL_ENC_SUCCESS)
                break;
            if (st != JXL_ENC_NEED_MORE_OUTPUT || have > n) {
                ok = false; // an error, or no smaller than the JPEG
                break;
            }
            jxl->resize(jxl->size() * 2);
        }
        jxl->resize(have);
    }
    JxlEncoderDestroy(enc);
    if (!ok || jxl->size() >= n)
        return false;
    Bytes back;
    return JxlToJpeg(jxl->data(), jxl->size(), n, memLimit, &back) && std::memcmp(back.data(), jpeg, n) == 0;
}

bool JxlToJpeg(const uint8_t* jxl, size_t n, size_t size, uint64_t memLimit, Bytes* jpeg)
{
    (void)memLimit;            // checked by the caller against the stored need
    jpeg->assign(size + 1, 0); // one byte more shows a file that runs too long
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    if (!dec)
        return false;
    bool ok =
        JxlDecoderSubscribeEvents(dec, JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
        JxlDecoderSetInput(dec, jxl, n) == JXL_DEC_SUCCESS;
    JxlDecoderCloseInput(dec);
    bool buffered = false, done = false;
    size_t have = 0;
    while (ok && !done) {
        JxlDecoderStatus st = JxlDecoderProcessInput(dec);
        switch (st) {
        case JXL_DEC_JPEG_RECONSTRUCTION:
            ok = JxlDecoderSetJPEGBuffer(dec, jpeg->data(), jpeg->size()) == JXL_DEC_SUCCESS;
            buffered = ok;
            break;
        case JXL_DEC_FULL_IMAGE:
        case JXL_DEC_SUCCESS:
            if (!buffered) {
                ok = false; // no reconstruction data: not one of ours
                break;
            }
            have = jpeg->size() - JxlDecoderReleaseJPEGBuffer(dec);
            buffered = false;
            done = true;
            break;
        default:
            // JXL_DEC_JPEG_NEED_MORE_OUTPUT (longer than stored), a pixel
            // buffer asked for, an error, or the data ended early.
            ok = false;
            break;
        }
    }
    JxlDecoderDestroy(dec);
    if (!ok || have != size)
        return false;
    jpeg->resize(size);
    return true;
}

} // namespace arc::precomp
