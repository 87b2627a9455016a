/*
 * Holds the language tables as constexpr arrays, with the lookups over them. LanguageOf turns a
 * locale number into "rus" or "eng", and LanguageText finds a name in the pairs table and picks
 * the column for that language. The caption tables are handed out as spans, which window code
 * walks to relabel controls: the main window uses one table and the "Update" window the other.
 * DayNumberText gives the day count that start-up compares with the postponed date stored in
 * res/date.txt.
 */
#include "app/texts.h"

#include <QDate>

#include <cstring>

namespace app {
namespace {

// clang-format off
constexpr TextPair Texts[] = {
    // name              English                                   Russian
    {"RunningText",      "Running...",                             "Обработка..."},
    {"DoneText",         "Done!",                                  "Готово!"},
    {"FinishedText",     "Done!",                                  "Готово!"},
    {"SavedSpaceText",   "Saved space: ",                          "Оптимизировано: "},
    {"ReadyText",        "Ready to start",                         "Готов к запуску"},
    {"NoUpdateText",     "No updates found! Current version - ",   "Используется актуальная версия - "},
    {"NewVersionText",   "A new version is available - ",          "Доступна новая версия - "},
    {"StartCaption",     "Start!",                                 "Старт!"},
    // A failed item's line and the run's end when items failed; the English
    // words are the command line's. %1 is a file or folder, %2 a name.
    {"FailedText",       "Failed: ",                               "Ошибка: "},
    {"Failure.NotUnpacked", "the input could not be unpacked",     "не удалось распаковать входной файл"},
    {"Failure.Encrypted",   "encrypted archive",                   "зашифрованный архив"},
    {"Failure.NoFiles",     "the input holds no files",            "во входном файле нет файлов"},
    {"Failure.LinkOrSpecial", "a special file: %1",                "особый файл: %1"},
    {"Failure.Unreadable",  "cannot be read: %1",                  "не читается: %1"},
    {"Failure.FolderRefuses", "the folder refuses writing: %1",    "папка не даёт записать: %1"},
    {"Failure.TestFailed",  "the new archive failed its test, so it was dropped",
                            "новый архив не прошёл проверку и удалён"},
    {"Failure.NotPlaced",   "the new archive could not be written beside the input: %1",
                            "новый архив не удалось записать рядом с входным: %1"},
    {"NameTakenText",    "%1: the name is taken, the result goes to %2", "%1: имя занято, результат - %2"},
    {"NameTooLongText",  "%1: the name is too long, the result goes to %2", "%1: имя слишком длинное, результат - %2"},
    {"SomeFailedText",   "Done! Items failed: %1",                 "Готово! С ошибкой: %1"},
    {"WaitCaption",      "Wait...",                                "Ждите..."},
    {"CloseCaption",     "Confirm...",                             "Выход..."},
    {"CloseQuestion",    "Close application? Are you sure?",       "Закрыть программу? Вы уверены?"},
    // Files below the program's folder.
    {"BannerImageFile",  "res/reke.png",                           "res/rek.png"},
    {"BannerTextFile",   "res/reke.txt",                           "res/rek.txt"},
    {"AdvertImageFile",  "res/rese.png",                           "res/res.png"},
    {"VersionFile",      "res/version.txt",                        "res/version.txt"},
    {"LocalVersionFile", "res/version0.txt",                       "res/version0.txt"},
    {"VersionPingFile",  "res/ver_103.txt",                        "res/ver_103.txt"},
    // Files on the update server.
    {"BannerImageName",  "reke.png",                               "rek.png"},
    {"BannerTextName",   "reke.txt",                               "rek.txt"},
    {"VersionFileName",  "version.txt",                            "version.txt"},
    {"VersionPingName",  "ver_103.txt",                            "ver_103.txt"},
};

// Keyed by control object names, plus the two list keys that ApplyRussianCaptions handles by hand.
// Captions are set in table order.
constexpr RussianCaption Captions[] = {
    {"MenuItem1",      "Справка"},
    {"MenuItem2",      "О программе"},
    {"MenuItem3",      "Проверить обновления"},
    {"MenuItem4",      "Другие оптимизаторы"},
    {"Button1",        "Старт!"},
    {"Button3",        "Очистить список"},
    {"Label4",         "Сэкономленное место на диске (Мб)"},
    {"Label5",         "Текущий файл (Мб)"},
    {"Label6",         "Всего за сессию (Мб)"},
    {"Label7",         "Всего (за всё время)"},
    {"Label8",         "Всего файлов, шт."},
    {"Label12",        "Файлов (за сессию)"},
    {"CheckBox1",      "Запуск в фоне (без показа консоли)"},
    {"CheckBox3",      "Создать новый архив вместо замены (с именем \"_optimized\")"},
    {"CheckBox6",      "Использовать 1 поток (низкая нагрузка, медленно)"},
    {"CheckBox7",      "Параллельная обработка задач (быстрее, но нужно больше CPU и RAM)"},
    {"Label31",        "Количество задач (1-6)"},
    {"Label2",         "Словарь(LZMA)"},
    {"Label25",        "Словарь(PPMD)"},
    {"Label3",         "Размер слова(LZMA)"},
    {"Label26",        "Размер слова(PPMD)"},
    {"Label19",        "Текущий архив - "},
    {"Label21",        "Обработка - "},
    {"Label23",        "Варианты - "},
    {"Label27",        "Старт - "},
    {"Label28",        "Финиш - "},
    {"Label32",        "Лимит памяти для сжатия"},
    {"Label33",        "Лимит для распаковки"},
    {"Label39",        "Уровень"},
    {"Label40",        "сжатия:"},
    {"Label70",        "Внимание! FP8 зависает на некоторых файлах!"},
    {"Label71",        "Внимание! MCM зависает на некоторых файлах!"},
    {"CheckBox14",     "Режим распаковки (извлечь файлы)"},
    {"Button2",        "По умолчанию"},
    {"ListBox1.hint",  "Выбрать файлы для оптимизации... Просто перетащите ваши файлы/папки/архивы в список (Drag-n-Drop)(arc,7z,zip,rar,gz,tgz,cab,xz,txz,tar,bz2,bzip2,tbz2,zst,tzst...)"},
    {"ListBox1.line0", "Выбрать файлы для оптимизации... Просто перетащите ваши файлы/папки/архивы сюда (Drag-n-Drop)(arc,7z,zip,rar,gz,tgz,cab,xz,txz,tar,bz2,bzip2,tbz2,zst,tzst...)"},
    {"Label15",        "Статус - "},
    {"Label16",        "Готов к запуску"},
    {"Label17",        "Файлов в очереди:"},
};

// "Form3" is the window title; the other keys are object names of its buttons, looked up in
// TForm3::FormCreate.
constexpr RussianCaption UpdateCaptions[] = {
    {"Form3",   "Обновление"},
    {"Button1", "Скачать"},
    {"Button2", "Позже"},
};
// clang-format on

} // namespace

// Compares the id as decimal text and as upper-case hex text without a prefix. 1049 gives "1049"
// and "419"; the command line's 1033 gives "1033" and "409", matches neither list, and so gives
// "eng".
QString LanguageOf(int localeId)
{
    // Russian for Russian itself and for the neighbouring locales that read it.
    const QString dec = QString::number(localeId);
    const QString hex = QString::number(localeId, 16).toUpper();
    for (const char* id : {"1049", "1087", "1000"})
        if (dec == QLatin1String(id))
            return QStringLiteral("rus");
    for (const char* id : {"419", "422", "423", "819"})
        if (hex == QLatin1String(id))
            return QStringLiteral("rus");
    // Any id not listed, zero and negative ids included, falls back to English.
    return QStringLiteral("eng");
}

// The spans cover the whole constexpr arrays, which live for the whole program, so callers may
// keep them.
std::span<const TextPair> LanguageTexts() { return Texts; }
std::span<const RussianCaption> RussianCaptions() { return Captions; }
std::span<const RussianCaption> RussianUpdateCaptions() { return UpdateCaptions; }

// Searches the table in order with strcmp, so the first entry with the name wins. Any language
// other than "rus" gives the English column.
QString LanguageText(const char* name, const QString& language)
{
    for (const TextPair& text : Texts) {
        // name must not be null, since strcmp reads it.
        if (std::strcmp(text.name, name) == 0)
            return QString::fromUtf8(language == QLatin1String("rus") ? text.rus : text.eng);
    }
    // Reached only when no entry has the name; the caller gets an empty text.
    return {};
}

// Counts days from 30 December 1899: 1 January 1900 gives "2", and an earlier date gives a
// negative number with a minus sign.
QString DayNumberText(const QDate& date) { return QString::number(QDate(1899, 12, 30).daysTo(date)); }

} // namespace app
