#pragma once
// A small TIFF writer for tests and benchmarks: pages of tagged fields and strips, in either byte order.
#include <cstdint>
#include <map>
#include <vector>

namespace pictoria::tifftest {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint16_t {
  tByte = 1,
  tAscii,
  tShort,
  tLong,
  tRational,
  tSByte,
  tUndefined,
  tSShort,
  tSLong,
  tSRational,
  tFloat
};

struct TField {
  std::uint16_t Type = tShort;
  std::vector<std::uint32_t> Values; // RATIONAL: numerator, denominator pairs
  // Set: the count written instead of the number of values, and (values kept out of the entry) the
  // offset written instead of theirs.
  std::int64_t Count = -1;
  std::int64_t Offset = -1;
};

inline TField Short(std::vector<std::uint32_t> V) {
  return {tShort, std::move(V)};
}
inline TField Long(std::vector<std::uint32_t> V) {
  return {tLong, std::move(V)};
}
inline TField Rational(std::uint32_t N, std::uint32_t D) {
  return {tRational, {N, D}};
}
inline TField Undefined(const Bytes& B) {
  return {tUndefined, std::vector<std::uint32_t>(B.begin(), B.end())};
}

struct TPage {
  std::map<std::uint16_t, TField> Fields;
  // Strip data; StripOffsets and StripByteCounts are added for them unless Fields has its own.
  std::vector<Bytes> Strips;
  bool AddByteCounts = true;
};

class TTiffWriter {
public:
  explicit TTiffWriter(bool BigEndian) : FBig(BigEndian) {}

  Bytes Build(const std::vector<TPage>& Pages) {
    B = {FBig ? std::uint8_t('M') : std::uint8_t('I'), FBig ? std::uint8_t('M') : std::uint8_t('I')};
    Put16(42);
    Put32(0);
    std::size_t LinkAt = 4;
    for (TPage Page : Pages) {
      std::vector<std::uint32_t> Offsets, Counts;
      for (const Bytes& S : Page.Strips) {
        Offsets.push_back(static_cast<std::uint32_t>(B.size()));
        Counts.push_back(static_cast<std::uint32_t>(S.size()));
        B.insert(B.end(), S.begin(), S.end());
        if (B.size() % 2) B.push_back(0);
      }
      if (!Page.Strips.empty()) {
        Page.Fields.try_emplace(273, Long(Offsets));
        if (Page.AddByteCounts) Page.Fields.try_emplace(279, Long(Counts));
      }
      // Values that do not fit into their entry go before the directory.
      std::map<std::uint16_t, std::uint32_t> Outside;
      for (const auto& [Tag, F] : Page.Fields) {
        Bytes V = Values(F);
        if (V.size() > 4 && F.Offset < 0) {
          Outside[Tag] = static_cast<std::uint32_t>(B.size());
          B.insert(B.end(), V.begin(), V.end());
          if (B.size() % 2) B.push_back(0);
        }
      }
      const std::uint32_t Directory = static_cast<std::uint32_t>(B.size());
      Patch32(LinkAt, Directory);
      Put16(static_cast<std::uint32_t>(Page.Fields.size()));
      for (const auto& [Tag, F] : Page.Fields) {
        Bytes V = Values(F);
        Put16(Tag);
        Put16(F.Type);
        Put32(F.Count >= 0 ? static_cast<std::uint32_t>(F.Count) : Elements(F));
        if (F.Offset >= 0) {
          Put32(static_cast<std::uint32_t>(F.Offset));
        } else if (V.size() > 4) {
          Put32(Outside[Tag]);
        } else {
          V.resize(4, 0);
          B.insert(B.end(), V.begin(), V.end());
        }
      }
      LinkAt = B.size();
      Put32(0);
    }
    return B;
  }

  bool FBig;

private:
  static std::uint32_t Elements(const TField& F) {
    return static_cast<std::uint32_t>(F.Type == tRational ? F.Values.size() / 2 : F.Values.size());
  }
  Bytes Values(const TField& F) const {
    Bytes V;
    for (std::uint32_t X : F.Values) {
      switch (F.Type) {
      case tShort:
      case tSShort:
        Append(V, X, 2);
        break;
      case tLong:
      case tSLong:
      case tFloat:
      case tRational:
        Append(V, X, 4);
        break;
      default:
        V.push_back(static_cast<std::uint8_t>(X));
        break;
      }
    }
    return V;
  }
  void Append(Bytes& V, std::uint32_t X, int Size) const {
    for (int i = 0; i < Size; ++i)
      V.push_back(static_cast<std::uint8_t>(X >> (8 * (FBig ? Size - 1 - i : i))));
  }
  void Put16(std::uint32_t X) { Append(B, X, 2); }
  void Put32(std::uint32_t X) { Append(B, X, 4); }
  void Patch32(std::size_t At, std::uint32_t X) {
    for (int i = 0; i < 4; ++i)
      B[At + i] = static_cast<std::uint8_t>(X >> (8 * (FBig ? 3 - i : i)));
  }

  Bytes B;
};

// A page of Width x Height with the usual fields of an image of one strip per Strips entry.
inline TPage Page(std::uint32_t Width, std::uint32_t Height, std::uint32_t Bits, std::uint32_t Samples,
                  std::uint32_t Photometric, std::uint32_t Compression, std::vector<Bytes> Strips,
                  std::uint32_t RowsPerStrip = 0) {
  TPage P;
  P.Fields[256] = Long({Width});
  P.Fields[257] = Long({Height});
  P.Fields[258] = Short(std::vector<std::uint32_t>(Samples, Bits));
  P.Fields[259] = Short({Compression});
  P.Fields[262] = Short({Photometric});
  P.Fields[277] = Short({Samples});
  if (RowsPerStrip) P.Fields[278] = Long({RowsPerStrip});
  P.Fields[284] = Short({1});
  P.Strips = std::move(Strips);
  return P;
}

} // namespace pictoria::tifftest
