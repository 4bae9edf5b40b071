/*
 * Holds the interface and action texts as UTF-8 tables, one row per language, and reads them
 * through accessors that check both indexes. It also picks the interface language from the system
 * locale: SystemLocaleName finds a locale name, LocaleIdFromName turns it into an identifier, and
 * UiLanguageFromLocaleId maps that identifier to a table row. LocalizedWarning and PageStatusText
 * fill the table texts with a load's details. FormatFileSize builds the size text of the status
 * bar from a locale's number format.
 */
#include "app/UiTexts.h"

#include <QFile>

#include <cmath>
#include <cstdlib>

namespace pictoria {

// Rows are languages 0, 1 and 2 in that order, and each row holds one string per TUiText entry in
// enum order. An entry added to the enum needs a string at the same position in every row.
const char* const UiTexts[UiLanguageCount][UiTextCount] = {
    {"About", "Background color", "Cannot open this file", "File format not supported", "Custom Colors",
     "page %1 of %2", "View", "Thumbnails", "Sort by Name", "Sort by Date Modified", "Sort by Size",
     "Sort by Type", "Ascending", "Descending", "Colour management: off", "Display profile: %1",
     "Colour profile ignored"},
    {"關於本程式", "背景顏色", "不能開啟檔案", "不能支援這種檔案格式", "自訂顏色", "第 %1 頁，共 %2 頁",
     "檢視", "縮圖", "依名稱排序", "依修改日期排序", "依大小排序", "依類型排序", "遞增", "遞減",
     "色彩管理：關閉", "顯示器色彩描述檔：%1", "已忽略色彩描述檔"},
    // The two error texts are in traditional characters here as well.
    {"关于本程式", "背景颜色", "不能開啟檔案", "不能支援這種檔案格式", "自订颜色", "第 %1 页，共 %2 页",
     "查看", "缩略图", "按名称排序", "按修改日期排序", "按大小排序", "按类型排序", "升序", "降序",
     "色彩管理：关闭", "显示器色彩配置文件：%1", "已忽略色彩配置文件"},
};

QString UiText(int Language, int Entry) {
  // An index out of range on either axis gives an empty QString rather than reading outside the
  // table.
  if (Language < 0 || Language >= UiLanguageCount || Entry < 0 || Entry >= UiTextCount) return QString();
  return QString::fromUtf8(UiTexts[Language][Entry]);
}

QString PageStatusText(int Language, int Page, int PageCount) {
  return UiText(Language, utPageOfPages).arg(Page).arg(PageCount);
}

QString LocalizedWarning(int Language, const QString& Warning) {
  // The lead is always taken from the English row, because the reader writes its warnings in
  // English; only that prefix is translated.
  const QString Lead = UiText(0, utProfileIgnored) + QStringLiteral(": ");
  if (Language == 0 || !Warning.startsWith(Lead)) return Warning;
  // Example: "Colour profile ignored: bad tag" in language 1 becomes the row 1 text, a full-width
  // colon and "bad tag". Warnings without the English lead are returned unchanged.
  return UiText(Language, utProfileIgnored) + QString::fromUtf8("：") + Warning.mid(Lead.size());
}

std::uint32_t LocaleIdFromName(const std::string& Name) {
  // Drop the encoding and the modifier: "zh_TW.UTF-8@radical" -> "zh_TW".
  std::string Base = Name.substr(0, Name.find_first_of(".@"));
  // Lets "zh-TW" match the same entry as "zh_TW".
  for (char& c : Base)
    if (c == '-') c = '_';
  struct TEntry {
    const char* Name;
    std::uint32_t Id;
  };
  // The match is exact and case-sensitive, so a bare "zh" or "zh_tw" gives 0.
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

// Unknown identifiers, 0 included, fall back to English.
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
  // Only the first 64 KiB are looked at, and the first non-empty LANG wins. Example: `export
  // LANG="zh_TW.UTF-8"` gives zh_TW.UTF-8.
  for (QByteArray Line : File.read(65536).split('\n')) {
    Line = Line.trimmed();
    if (Line.startsWith("export ")) Line = Line.mid(7).trimmed();
    if (!Line.startsWith("LANG=")) continue;
    QByteArray Value = Line.mid(5).trimmed();
    // The quotes are stripped only when they match at both ends, so a line such as LANG="x keeps
    // its lone quote.
    if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
      Value = Value.mid(1, Value.size() - 2);
    if (!Value.isEmpty()) return Value.toStdString();
  }
  return {};
}

} // namespace

std::string SystemLocaleName(const std::vector<std::string>& Files) {
  // The configuration files take precedence over the process environment, so the choice follows
  // the system-wide setting even when the session sets LANG differently.
  for (const std::string& Path : Files) {
    std::string Name = LangOfFile(Path);
    if (!Name.empty()) return Name;
  }
  // An empty variable counts as unset.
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
  // The thresholds are powers of 1024, and the quotient is shown with one decimal.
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
  // Grouping is forced on even when the locale omits it. Example: 1048575 bytes is 1023.999 KB,
  // which rounds to "1,024.0" and is shown as "1,024 KB".
  Format.setNumberOptions(Locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  QString Text = Format.toString(Quotient, 'f', 1);
  const QString ZeroTail = Format.decimalPoint() + Format.zeroDigit();
  // A trailing ".0" is dropped in the locale's own decimal point and zero digit, so 3221225472
  // gives "3 GB" while 1536 gives "1.5 KB".
  if (Text.endsWith(ZeroTail)) Text.chop(ZeroTail.size());
  return Text + QLatin1String(Unit);
}

} // namespace pictoria

namespace pictoria {

// Laid out like UiTexts: one row per language, each string at its TActionText position, and "%1"
// kept wherever the English text has it.
const char* const ActionTexts[UiLanguageCount][ActionTextCount] = {
    {"Menu",
     "Edit",
     "View",
     "Undo move to trash",
     "Copy picture",
     "Copy file path",
     "Move to trash",
     "Ask before moving to the trash",
     "Save as PNG...",
     "Rotate 90° clockwise",
     "Rotate 90° counter-clockwise",
     "Rotate 180°",
     "Mirror",
     "Slide show",
     "Slide show interval",
     "%1 s",
     "Keys",
     "Move \"%1\" to the trash?",
     "Do not ask again",
     "\"%1\" could not be moved to the trash; it is still where it was.",
     "\"%1\" cannot be put back: something of that name is there now.",
     "\"%1\" could not be put back from the trash.",
     "The picture could not be saved: %1",
     "PNG images (*.png)",
     "Pause or resume the slide show",
     "End the slide show or full screen",
     "Fit to window or natural size",
     "Full screen",
     "Zoom in",
     "Zoom out",
     "Natural size",
     "Next page",
     "Previous page",
     "Read the folder again",
     "Next or previous file (full screen)",
     "Key",
     "Action",
     "No picture is shown.",
     "Thumbnail grid on or off"},
    {"選單",
     "編輯",
     "檢視",
     "復原移到垃圾桶",
     "複製圖片",
     "複製檔案路徑",
     "移到垃圾桶",
     "移到垃圾桶前先詢問",
     "另存為 PNG...",
     "順時針旋轉 90°",
     "逆時針旋轉 90°",
     "旋轉 180°",
     "左右翻轉",
     "幻燈片放映",
     "放映間隔",
     "%1 秒",
     "快速鍵",
     "要將「%1」移到垃圾桶嗎？",
     "不再詢問",
     "無法將「%1」移到垃圾桶，檔案仍在原處。",
     "無法放回「%1」：原處已有同名的項目。",
     "無法從垃圾桶放回「%1」。",
     "無法儲存圖片：%1",
     "PNG 圖片 (*.png)",
     "暫停或繼續放映",
     "結束放映或全螢幕",
     "符合視窗或原始大小",
     "全螢幕",
     "放大",
     "縮小",
     "原始大小",
     "下一頁",
     "上一頁",
     "重新讀取資料夾",
     "下一個或上一個檔案（全螢幕）",
     "按鍵",
     "動作",
     "沒有顯示圖片。",
     "縮圖格狀檢視開關"},
    {"菜单",
     "编辑",
     "查看",
     "撤销移到回收站",
     "复制图片",
     "复制文件路径",
     "移到回收站",
     "移到回收站前先询问",
     "另存为 PNG...",
     "顺时针旋转 90°",
     "逆时针旋转 90°",
     "旋转 180°",
     "左右翻转",
     "幻灯片放映",
     "放映间隔",
     "%1 秒",
     "快捷键",
     "要将“%1”移到回收站吗？",
     "不再询问",
     "无法将“%1”移到回收站，文件仍在原处。",
     "无法放回“%1”：原处已有同名的项目。",
     "无法从回收站放回“%1”。",
     "无法保存图片：%1",
     "PNG 图片 (*.png)",
     "暂停或继续放映",
     "结束放映或全屏",
     "适合窗口或原始大小",
     "全屏",
     "放大",
     "缩小",
     "原始大小",
     "下一页",
     "上一页",
     "重新读取文件夹",
     "下一个或上一个文件（全屏）",
     "按键",
     "动作",
     "没有显示图片。",
     "缩略图网格开关"},
};

QString ActionText(int Language, int Entry) {
  // Out-of-range indexes give an empty QString.
  if (Language < 0 || Language >= UiLanguageCount || Entry < 0 || Entry >= ActionTextCount) return QString();
  return QString::fromUtf8(ActionTexts[Language][Entry]);
}

} // namespace pictoria
