// CGI reply texts of any content through the value readers, with keys and separators taken from the input.
#include <string>
#include <vector>

#include "web/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
    // The start is clamped because substr throws when it lies past the end; a short input just
    // gives a shorter or empty piece.
    auto piece = [&](size_t at, size_t length) { return input.substr(std::min(at, input.size()), length); };
    // 0 to 15 characters, so an empty key is tried too. The key is also the start of the text,
    // which makes a match likely.
    const std::string key = piece(0, data[0] % 16);
    const std::string separator = piece(16, 1 + data[1] % 2);
    // An odd byte takes the fixed set; an even one takes 1 to 3 characters, for example 4 gives 1
    // + 4 % 3 = 2.
    const std::string delimiters = data[2] & 1 ? std::string("&\r\n") : piece(18, 1 + data[2] % 3);
    const std::string& text = input;

    const std::string value = velmora::Utils::ExtractValue(text, key, separator, delimiters);
    // A value is a part of the text, so a longer one is a failure.
    if (value.size() > text.size())
        __builtin_trap();
    velmora::Utils::GetIntValue(text, key, separator, delimiters);
    for (const std::string& item : velmora::Utils::GetListValue(text, key, separator, ",", delimiters))
        if (item.empty())
            __builtin_trap();
    velmora::Utils::BuildChangedParam(text, key, separator, delimiters, "25");
    velmora::Utils::Split(text, ',');
    std::vector<uint8_t> bytes;
    velmora::Utils::HexToBytes(text, bytes);
    int number = 0;
    velmora::Utils::ParseInt(text, number);
    velmora::Utils::ReplaceAll(text, key, "x");
    return 0;
}
