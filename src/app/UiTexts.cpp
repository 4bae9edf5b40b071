#include "app/UiTexts.h"

#include <QFile>

#include <cmath>
#include <cstdlib>

namespace pictoria {

const char* const UiTexts[UiLanguageCount][UiTextCount] = {
    {"About", "Background color", "Cannot open this file", "File format not supported", "Custom Colors",
     "page %1 of %2", "Colour management: off", "Display profile: %1", "Colour profile ignored"},
    {"關於本程式", "背景顏色", "不能開啟檔案", "不能支援這種檔案格式", "自訂顏色", "第 %1 頁，共 %2 頁",
     "色彩管理：關閉", "顯示器色彩描述檔：%1", "已忽略色彩描述檔"},
    // The two error texts are in traditional characters here as well.
    {"关于本程式", "背景颜色", "不能開啟檔案", "不能支援這種檔案格式", "自订颜色", "第 %1 页，共 %2 页",
     "色彩管理：关闭", "显示器色彩配置文件：%1", "已忽略色彩配置文件"},
};

QString UiText(int Language, int Entry) {
  if (Language < 0 || Language >= UiLanguageCount || Entry < 0 || Entry >= UiTextCount) return QString();
  return QString::fromUtf8(UiTexts[Language][Entry]);
}

QString PageStatusText(int Language, int Page, int PageCount) {
  return UiText(Language, utPageOfPages).arg(Page).arg(PageCount);
}

QString LocalizedWarning(int Language, const QString& Warning) {
  const QString Lead = UiText(0, utProfileIgnored) + QStringLiteral(": ");
  if (Language == 0 || !Warning.startsWith(Lead)) return Warning;
  return UiText(Language, utProfileIgnored) + QString::fromUtf8("：") + Warning.mid(Lead.size());
}

std::uint32_t LocaleIdFromName(const std::string& Name) {
  // Drop the encoding and the modifier: "zh_TW.UTF-8@radical" -> "zh_TW".
  std::string Base = Name.substr(0, Name.find_first_of(".@"));
  for (char& c : Base)
    if (c == '-') c = '_';
  struct TEntry {
    const char* Name;
    std::uint32_t Id;
  };
  static const TEntry Table[] = {
      {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 5124}, {"zh_CN", 2052}, {"zh_SG", 4100},
      {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"C", 1033},
      {"POSIX", 1033}, {"ja_JP", 1041}, {"ko_KR", 1042}, {"de_DE", 1031}, {"fr_FR", 1036},
      {"es_ES", 3082}, {"it_IT", 1040}, {"nl_NL", 1043}, {"pt_BR", 1046}, {"ru_RU", 1049},
  };
  for (const TEntry& E : Table)
    if (Base == E.Name) return E.Id;
  return 0;
}

int UiLanguageFromLocaleId(std::uint32_t LocaleId) {
  switch (LocaleId) {
  case 1028:
  case 3076:
  case 5124:
    return 1;
  case 2052:
  case 4100:
    return 2;
  default:
    return 0;
  }
}

int FontCharsetOfLanguage(int Language) {
  switch (Language) {
  case 1:
    return 136;
  case 2:
    return 134;
  default:
    return 0;
  }
}

namespace {

// The value of LANG in a shell-style assignment file, or "".
std::string LangOfFile(const std::string& Path) {
  QFile File(QString::fromStdString(Path));
  if (!File.open(QIODevice::ReadOnly)) return {};
  for (QByteArray Line : File.read(65536).split('\n')) {
    Line = Line.trimmed();
    if (Line.startsWith("export ")) Line = Line.mid(7).trimmed();
    if (!Line.startsWith("LANG=")) continue;
    QByteArray Value = Line.mid(5).trimmed();
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
      Value = Value.mid(1, Value.size() - 2);
    if (!Value.isEmpty()) return Value.toStdString();
  }
  return {};
}

} // namespace

std::string SystemLocaleName(const std::vector<std::string>& Files) {
  for (const std::string& Path : Files) {
    std::string Name = LangOfFile(Path);
    if (!Name.empty()) return Name;
  }
  for (const char* Variable : {"LC_ALL", "LANG"}) {
    const char* Value = std::getenv(Variable);
    if (Value && *Value) return Value;
  }
  return "C";
}

std::uint32_t SystemDefaultLocaleId() {
  return LocaleIdFromName(SystemLocaleName());
}

QString FormatFileSize(std::int64_t Size, const QLocale& Locale) {
  if (Size < 1024) return QString::number(Size) + QStringLiteral(" bytes");
  double Quotient;
  const char* Unit;
  if (Size < 1048576) {
    Quotient = double(Size) / 1024.0;
    Unit = " KB";
  } else if (Size < 1073741824) {
    Quotient = double(Size) / 1048576.0;
    Unit = " MB";
  } else {
    Quotient = double(Size) / 1073741824.0;
    Unit = " GB";
  }
  QLocale Format = Locale;
  Format.setNumberOptions(Locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  QString Text = Format.toString(Quotient, 'f', 1);
  const QString ZeroTail = Format.decimalPoint() + Format.zeroDigit();
  if (Text.endsWith(ZeroTail)) Text.chop(ZeroTail.size());
  return Text + QLatin1String(Unit);
}

} // namespace pictoria
