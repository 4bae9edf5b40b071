#pragma once
// printf-like substitution of %s, %d, %u, %x and %% with typed arguments.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace pictoria {

using TFormatArg = std::variant<std::int64_t, std::string>;

struct FormatArg {
  TFormatArg Value;
  FormatArg(std::string S) : Value(std::move(S)) {}
  FormatArg(std::string_view S) : Value(std::string(S)) {}
  FormatArg(const char* S) : Value(std::string(S)) {}
  template <typename T>
  requires std::is_integral_v<T> FormatArg(T V) : Value(std::int64_t(V)) {}
};

std::string Format(std::string_view Text, std::initializer_list<FormatArg> Args);

} // namespace pictoria
