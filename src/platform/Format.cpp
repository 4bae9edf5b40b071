/*
 * Walks the text once, copying characters and replacing each conversion with the next argument in
 * order; any arguments left over are ignored.
 */
#include "platform/Format.h"

#include <cstdio>

namespace pictoria {

std::string Format(std::string_view Text, std::initializer_list<FormatArg> Args) {
  std::string Out;
  Out.reserve(Text.size() + 16);
  auto Next = Args.begin();
  for (std::size_t i = 0; i < Text.size(); ++i) {
    char C = Text[i];
    // A lone % as the last character is copied as it is.
    if (C != '%' || i + 1 >= Text.size()) {
      Out += C;
      continue;
    }
    char Conversion = Text[++i];
    if (Conversion == '%') {
      Out += '%';
      continue;
    }
    // More conversions than arguments: the conversion stays in the output, so Format("%d %d", {5})
    // gives "5 %d".
    if (Next == Args.end()) {
      Out += '%';
      Out += Conversion;
      continue;
    }
    const TFormatArg& Arg = (Next++)->Value;
    // Strings are inserted whatever the letter; integers are hex only for 'x', so -1 with %x gives
    // "ffffffffffffffff", and %u prints it as -1.
    if (const std::string* S = std::get_if<std::string>(&Arg)) {
      Out += *S;
    } else {
      std::int64_t V = std::get<std::int64_t>(Arg);
      char Buf[32];
      if (Conversion == 'x')
        std::snprintf(Buf, sizeof Buf, "%llx", static_cast<unsigned long long>(V));
      else
        std::snprintf(Buf, sizeof Buf, "%lld", static_cast<long long>(V));
      Out += Buf;
    }
  }
  return Out;
}

} // namespace pictoria
