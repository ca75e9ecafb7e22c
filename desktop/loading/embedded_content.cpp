/*
 * Unpacks a brotli stream held whole in memory into a string, up to 16 KiB at a time, and reports
 * a truncated or damaged stream as an error.
 */
#include "loading/embedded_content.h"

#include <brotli/decode.h>

#include <memory>

namespace tessarine {

Result<std::string> expand_brotli(std::span<const unsigned char> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return Error::text("cannot create a brotli decoder");

    std::string output;
    const uint8_t* next_in = compressed.data();
    size_t available_in = compressed.size();
    unsigned char chunk[16384];
    while (true) {
        uint8_t* next_out = chunk;
        size_t available_out = sizeof chunk;
        auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appended before the status is looked at, since the call that reports success can also
        // deliver the last bytes.
        output.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS)
            return output;
        // The decoder was given all the input at the start, so asking for more means the stream
        // was cut short.
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return Error::text("truncated brotli stream");
        if (status == BROTLI_DECODER_RESULT_ERROR)
            return Error::text(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
}

} // namespace tessarine
