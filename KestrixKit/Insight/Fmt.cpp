/*
 * Renders sizes, durations, relative dates, timestamps, counts and month-day dates as locale-aware
 * text with ICU, and splits camel-case words. Each function takes a locale ID, and some also take
 * a time zone ID. The overloads without them read the locale from LC_ALL, LC_MESSAGES and LANG on
 * every call and use the default time zone. Formatters that are costly to build are kept per
 * thread by perThread, keyed by kind, locale and zone. When ICU fails, the functions return
 * unknownValue, never or a plain digit string instead of throwing.
 */
#include "KestrixKit/Insight/Fmt.h"

#include <unicode/brkiter.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrix {

namespace {

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The locale ID is copied into a string first because the string_view need not be null-terminated.
icu::Locale makeLocale(std::string_view id) { return icu::Locale(std::string(id).c_str()); }

std::unique_ptr<icu::TimeZone> makeTimeZone(std::string_view id) {
    // An empty ID selects the process's default time zone.
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(),
                                                                                    static_cast<int32_t>(id.size())))));
}

UDate toUDate(Fmt::Date date) {
    using namespace std::chrono;
    // ICU dates are milliseconds since 1970 as a double.
    return static_cast<UDate>(duration_cast<duration<double, std::milli>>(date.time_since_epoch()).count());
}

// Building an ICU formatter looks up and parses locale data, which costs far more than formatting
// with it, and a screen formats many values at once. Formatters are not safe to share between
// threads: each thread keeps the ones it built, per kind, locale and time zone. A formatter that
// could not be built is remembered as null.
template <typename Formatter, typename Make>
Formatter* perThread(std::string_view kind, std::string_view localeID, std::string_view timeZone, Make make) {
    // Make is a distinct lambda type at each call site, so every call site gets its own map. The
    // kind in the key separates uses that share a call site, such as the size units or the three
    // date styles.
    thread_local std::map<std::string, std::unique_ptr<Formatter>, std::less<>> built;
    std::string key;
    // A newline separates the parts, which keeps different kind, locale and zone triples from
    // joining into the same key.
    key.append(kind).append(1, '\n').append(localeID).append(1, '\n').append(timeZone);
    auto it = built.find(key);
    // make() runs once per key and thread; a null it returns is stored too, so a failed build is
    // not retried.
    if (it == built.end()) it = built.emplace(std::move(key), make()).first;
    return it->second.get();
}

}  // namespace

namespace Fmt {

std::string localeFromValues(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* chosen = nullptr;
    // The first variable that is set and non-empty wins, in the POSIX order of precedence.
    for (const char* candidate : {lcAll, lcMessages, lang}) {
        if (candidate && *candidate) {
            chosen = candidate;
            break;
        }
    }
    std::string id = chosen ? chosen : "C";
    // "de_DE.UTF-8@euro": the code set and the modifier say nothing about wording.
    if (auto cut = id.find_first_of(".@"); cut != std::string::npos) id.erase(cut);
    // "C", "POSIX", an unset environment or an ID that was only a code set, like ".UTF-8", all
    // mean English (US).
    if (id.empty() || id == "C" || id == "POSIX") return "en_US";
    return id;
}

std::string localeFromEnvironment() {
    return localeFromValues(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// ---- size ----------------------------------------------------------------------------------

namespace {

// Decimal units; the number of fraction digits grows with the unit, as file sizes are shown.
int sizeFractionDigits(std::size_t unit) { return unit == 0 || unit == 1 ? 0 : unit == 2 ? 1 : 2; }

// The formatter of one size unit, kept per thread (see perThread).
const icu::number::LocalizedNumberFormatter& sizeFormatter(std::string_view localeID, std::size_t unit) {
    // Unit indexes 0 to 6 run from bytes to exabytes, and each has its own cache key.
    static constexpr std::string_view kinds[] = {"size0", "size1", "size2", "size3", "size4", "size5", "size6"};
    return *perThread<icu::number::LocalizedNumberFormatter>(kinds[unit], localeID, {}, [&] {
        // Petabytes stand in for exabytes (the last unit); see size().
        const std::array<icu::MeasureUnit, 7> units{icu::MeasureUnit::getByte(),     icu::MeasureUnit::getKilobyte(),
                                                    icu::MeasureUnit::getMegabyte(), icu::MeasureUnit::getGigabyte(),
                                                    icu::MeasureUnit::getTerabyte(), icu::MeasureUnit::getPetabyte(),
                                                    icu::MeasureUnit::getPetabyte()};
        // Bytes use the full unit name and larger units the short symbol; halves round up.
        return std::make_unique<icu::number::LocalizedNumberFormatter>(
            icu::number::NumberFormatter::withLocale(makeLocale(localeID))
                .unit(units[unit])
                .unitWidth(unit == 0 ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT)
                .precision(icu::number::Precision::maxFraction(sizeFractionDigits(unit)))
                .roundingMode(UNUM_ROUND_HALFUP));
    });
}

}  // namespace

std::string size(std::optional<std::int64_t> bytes, std::string_view localeID) {
    if (!bytes) return std::string(unknownValue);
    UErrorCode status = U_ZERO_ERROR;

    if (*bytes == 0) {
        // The same words every time for a locale, and a spelling formatter is costly to build.
        const std::string* zero = perThread<std::string>("zeroSize", localeID, {}, [&] {
            const icu::Locale locale = makeLocale(localeID);
            // Zero as a word in the kilobyte unit ("Zero kB"), capitalised as a text of its own.
            auto* speller = new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, locale, status);
            icu::MeasureFormat format(locale, UMEASFMT_WIDTH_SHORT, speller, status);
            icu::Measure measure(icu::Formattable(std::int32_t{0}), icu::MeasureUnit::createKilobyte(status), status);
            icu::UnicodeString out;
            icu::FieldPosition position;
            format.formatMeasures(&measure, 1, out, position, status);
            // Without the words the number stands in, as for any other size.
            if (U_FAILURE(status) || out.isEmpty()) return std::make_unique<std::string>();
            // Sentence title-casing capitalises only the first letter and leaves the case of the
            // rest alone.
            out.toTitle(nullptr, locale, U_TITLECASE_SENTENCES | U_TITLECASE_NO_LOWERCASE);
            return std::make_unique<std::string>(toUTF8(out));
        });
        // An empty cached string marks a failed spelling, so the code falls through to the numeric
        // form.
        if (zero && !zero->empty()) return *zero;
        // The zero-spelling build shares this status; clearing it keeps a failure there from
        // failing the numeric formatting below.
        status = U_ZERO_ERROR;
    }

    // A signed 64-bit count reaches 9.22 exabytes. The locale data has no short name for them
    // (ICU spells out "Ebyte"), so they are written as petabytes whose unit is then renamed.
    constexpr std::size_t exabytes = 6;
    const double value = static_cast<double>(*bytes);
    // Units are chosen on the absolute value, so negative counts scale like positive ones; the
    // sign stays in value.
    double magnitude = std::fabs(value);
    std::size_t index = 0;
    // Divides by 1000 until the magnitude is below 1000 or the unit is exabytes: 1,500,000 bytes
    // stop at index 2 with magnitude 1.5.
    while (magnitude >= 1000 && index < exabytes) {
        magnitude /= 1000;
        ++index;
    }
    // 999,999 bytes round to 1000 kB: show them as 1 MB instead.
    const double scale = std::pow(10.0, sizeFractionDigits(index));
    // The rounded magnitude is compared, not the raw one; at exabytes there is no larger unit, so
    // the index stays.
    if (std::round(magnitude * scale) / scale >= 1000 && index < exabytes) ++index;
    // The shown number is recomputed from the signed bytes, so it carries the sign and full
    // precision into the formatter.
    const double shown = value / std::pow(1000.0, static_cast<double>(index));

    const icu::number::LocalizedNumberFormatter& formatter = sizeFormatter(localeID, index);
    const icu::number::FormattedNumber formatted = formatter.formatDouble(shown, status);
    icu::UnicodeString out = formatted.toString(status);
    // If ICU fails, the raw count followed by "bytes" is returned, as in "1500000 bytes".
    if (U_FAILURE(status) || out.isEmpty()) return std::to_string(*bytes) + " bytes";
    if (index == exabytes) {
        // The petabyte symbol ("PB", "Po", …) with the exa prefix in place of the peta one.
        icu::ConstrainedFieldPosition unit;
        unit.constrainField(UFIELD_CATEGORY_NUMBER, UNUM_MEASURE_UNIT_FIELD);
        // Finds the unit's span in the formatted text; without it the exa renaming is impossible,
        // so the raw count is returned.
        if (!formatted.nextPosition(unit, status) || U_FAILURE(status) || unit.getLimit() <= unit.getStart())
            return std::to_string(*bytes) + " bytes";
        // A symbol starting with P keeps its tail ("Po" becomes "Eo"); any other symbol is
        // replaced whole by "EB".
        if (out.charAt(unit.getStart()) == u'P') out.setCharAt(unit.getStart(), u'E');
        else out.replace(unit.getStart(), unit.getLimit() - unit.getStart(), u"EB");
    }
    return toUTF8(out);
}

std::string size(std::optional<std::int64_t> bytes) { return size(bytes, localeFromEnvironment()); }

// ---- duration ------------------------------------------------------------------------------

std::string duration(std::optional<double> seconds, UnitsStyle style, std::string_view localeID) {
    // A missing or non-finite duration reads as unknownValue.
    if (!seconds || !std::isfinite(*seconds)) return std::string(unknownValue);
    // Anything under a minute, zero and negatives included, reads as one minute.
    const double s = std::max(*seconds, 60.0);

    UErrorCode status = U_ZERO_ERROR;
    struct Part {
        double amount;
        icu::MeasureUnit* unit;  // adopted by the Measure
    };
    std::vector<Part> parts;
    bool hoursAndMinutes = false;
    // Only the two largest units are kept, and the rest is floored away. For example, 5400 s give
    // 1 hour 30 minutes and 90000 s give 1 day 1 hour. The minutes of a duration of a day or more
    // are not shown.
    if (s < 3600) {
        parts.push_back({std::floor(s / 60), icu::MeasureUnit::createMinute(status)});
    } else if (s < 86400) {
        const double hours = std::floor(s / 3600);
        parts.push_back({hours, icu::MeasureUnit::createHour(status)});
        parts.push_back({std::floor((s - hours * 3600) / 60), icu::MeasureUnit::createMinute(status)});
        hoursAndMinutes = true;
    } else {
        const double days = std::floor(s / 86400);
        parts.push_back({days, icu::MeasureUnit::createDay(status)});
        parts.push_back({std::floor((s - days * 86400) / 3600), icu::MeasureUnit::createHour(status)});
    }

    // Zero units are dropped ("1h", not "1h 0m"), except in the clock-like positional form ("1:00").
    const bool keepZeros = style == UnitsStyle::positional && hoursAndMinutes;
    std::vector<icu::Measure> measures;
    for (auto& part : parts) {
        if (part.amount == 0 && !keepZeros) {
            // A dropped part never reaches a Measure to adopt its unit, so the unit is deleted
            // here.
            delete part.unit;
            continue;
        }
        // Below 9e15 a floored double is an exact integer and is formatted as one; larger amounts
        // stay doubles.
        icu::Formattable amount = part.amount < 9.0e15 ? icu::Formattable(static_cast<std::int64_t>(part.amount))
                                                        : icu::Formattable(part.amount);
        measures.emplace_back(amount, part.unit, status);
    }
    // A failed unit creation gives unknownValue.
    if (U_FAILURE(status) || measures.empty()) return std::string(unknownValue);

    const icu::Locale locale = makeLocale(localeID);
    icu::UnicodeString out;
    icu::FieldPosition position;
    if (style == UnitsStyle::spellOut) {
        // A spelling number format is honoured for one measure at a time only, so the units are
        // spelled one by one and joined as a list of units.
        std::vector<icu::UnicodeString> pieces;
        for (const auto& measure : measures) {
            // A new spellout format is made for each measure, since the MeasureFormat adopts the
            // one it is given.
            auto* speller = new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, locale, status);
            icu::MeasureFormat format(locale, UMEASFMT_WIDTH_WIDE, speller, status);
            icu::UnicodeString piece;
            format.formatMeasures(&measure, 1, piece, position, status);
            pieces.push_back(piece);
        }
        std::unique_ptr<icu::ListFormatter> list(
            icu::ListFormatter::createInstance(locale, ULISTFMT_TYPE_UNITS, ULISTFMT_WIDTH_WIDE, status));
        // If the list formatter cannot be made, out stays empty and the function returns
        // unknownValue below.
        if (U_SUCCESS(status)) list->format(pieces.data(), static_cast<int32_t>(pieces.size()), out, status);
    } else {
        // The style selects the measure width; short and brief share the short width.
        UMeasureFormatWidth width = UMEASFMT_WIDTH_NARROW;
        switch (style) {
            case UnitsStyle::positional: width = UMEASFMT_WIDTH_NUMERIC; break;
            case UnitsStyle::abbreviated: width = UMEASFMT_WIDTH_NARROW; break;
            case UnitsStyle::short_:
            case UnitsStyle::brief: width = UMEASFMT_WIDTH_SHORT; break;
            case UnitsStyle::full:
            case UnitsStyle::spellOut: width = UMEASFMT_WIDTH_WIDE; break;
        }
        icu::MeasureFormat format(locale, width, status);
        format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
    }
    if (U_FAILURE(status) || out.isEmpty()) return std::string(unknownValue);
    return toUTF8(out);
}

std::string duration(std::optional<double> seconds, UnitsStyle style) {
    return duration(seconds, style, localeFromEnvironment());
}

// ---- relative ------------------------------------------------------------------------------

std::string relative(std::optional<Date> date, Date relativeTo, std::string_view localeID,
                     std::string_view timeZone) {
    // A missing date reads as never, as does any ICU failure below.
    if (!date) return std::string(never);
    UErrorCode status = U_ZERO_ERROR;

    // The largest calendar unit in which the two dates differ, counted in whole units from the
    // reference: 90 minutes ago reads "1 hour ago".
    icu::Calendar* calendar = perThread<icu::Calendar>("relative", localeID, timeZone, [&] {
        UErrorCode made = U_ZERO_ERROR;
        std::unique_ptr<icu::Calendar> built(
            icu::Calendar::createInstance(makeTimeZone(timeZone).release(), makeLocale(localeID), made));
        if (U_FAILURE(made)) built.reset();
        return built;
    });
    if (!calendar) return std::string(never);
    // The calendar is cached, so it is set back to the reference on each call before measuring.
    calendar->setTime(toUDate(relativeTo), status);
    const UDate target = toUDate(*date);
    struct Step {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    constexpr std::array<Step, 7> steps{{{UCAL_YEAR, UDAT_REL_UNIT_YEAR},
                                         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
                                         {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
                                         {UCAL_DATE, UDAT_REL_UNIT_DAY},
                                         {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
                                         {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
                                         {UCAL_SECOND, UDAT_REL_UNIT_SECOND}}};
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : steps) {
        // ICU's fieldDifference counts whole units up to the target and advances the calendar by
        // them, so each later field measures only what remains, and the first non-zero one wins.
        // For a date 90 minutes before the reference, years to days give 0 and hours give -1;
        // formatNumeric words the negative amount as past. Dates within the same second leave an
        // amount of 0 seconds.
        const int32_t difference = calendar->fieldDifference(target, step.field, status);
        if (U_FAILURE(status)) return std::string(never);
        if (difference != 0) {
            amount = difference;
            unit = step.unit;
            break;
        }
    }

    // Cached without a time zone, as wording a number of units does not depend on one.
    const icu::RelativeDateTimeFormatter* formatter =
        perThread<icu::RelativeDateTimeFormatter>("relative", localeID, {}, [&] {
            UErrorCode made = U_ZERO_ERROR;
            auto built = std::make_unique<icu::RelativeDateTimeFormatter>(
                makeLocale(localeID), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, made);
            if (U_FAILURE(made)) built.reset();
            return built;
        });
    icu::UnicodeString out;
    // formatNumeric is skipped when no formatter could be built, leaving out empty and the result
    // never.
    if (formatter && U_SUCCESS(status)) formatter->formatNumeric(amount, unit, out, status);
    if (U_FAILURE(status) || out.isEmpty()) return std::string(never);
    return toUTF8(out);
}

std::string relative(std::optional<Date> date, Date relativeTo) {
    return relative(date, relativeTo, localeFromEnvironment(), "");
}

// ---- timestamp -----------------------------------------------------------------------------

namespace {

std::string formatDateTime(Date date, std::string_view localeID, std::string_view timeZone, const char* key,
                           icu::DateFormat::EStyle timeStyle) {
    // The three date styles share this call site's cache, so their keys ("timestamp",
    // "timestampWithSeconds", "date") keep them apart.
    const icu::DateFormat* format = perThread<icu::DateFormat>(key, localeID, timeZone, [&] {
        std::unique_ptr<icu::DateFormat> made(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, timeStyle, makeLocale(localeID)));
        // The formatter adopts the zone, hence release().
        if (made) made->adoptTimeZone(makeTimeZone(timeZone).release());
        return made;
    });
    // A formatter that could not be built, now or earlier on this thread, gives unknownValue.
    if (!format) return std::string(unknownValue);
    icu::UnicodeString out;
    format->format(toUDate(date), out);
    return toUTF8(out);
}

}  // namespace

std::string timestamp(Date date, std::string_view localeID, std::string_view timeZone) {
    return formatDateTime(date, localeID, timeZone, "timestamp", icu::DateFormat::kShort);
}

std::string timestampWithSeconds(Date date, std::string_view localeID, std::string_view timeZone) {
    return formatDateTime(date, localeID, timeZone, "timestampWithSeconds", icu::DateFormat::kMedium);
}

std::string timestampWithSeconds(Date date) { return timestampWithSeconds(date, localeFromEnvironment(), ""); }

std::string timestamp(Date date) { return timestamp(date, localeFromEnvironment(), ""); }

std::string date(Date date, std::string_view localeID, std::string_view timeZone) {
    // With no time style, only the date is shown, in the medium style.
    return formatDateTime(date, localeID, timeZone, "date", icu::DateFormat::kNone);
}

std::string date(Date date) { return Fmt::date(date, localeFromEnvironment(), ""); }

// ---- counts and short dates ----------------------------------------------------------------

namespace {

std::string formatNumber(std::int64_t value, const icu::number::LocalizedNumberFormatter& formatter) {
    UErrorCode status = U_ZERO_ERROR;
    icu::number::FormattedNumber formatted = formatter.formatInt(value, status);
    icu::UnicodeString out = formatted.toString(status);
    // On failure the digits from std::to_string are returned.
    if (U_FAILURE(status)) return std::to_string(value);
    return toUTF8(out);
}

}  // namespace

// Builds its formatter on every call, without the per-thread cache; grouping follows the locale
// and no fraction digits are shown.
std::string integer(std::int64_t value, std::string_view localeID) {
    return formatNumber(value, icu::number::NumberFormatter::withLocale(makeLocale(localeID))
                                   .grouping(UNUM_GROUPING_AUTO)
                                   .precision(icu::number::Precision::integer()));
}

std::string integer(std::int64_t value) { return integer(value, localeFromEnvironment()); }

// Compact short notation abbreviates large counts, such as 1200 as "1.2K" in English.
std::string compactCount(std::int64_t value, std::string_view localeID) {
    return formatNumber(value, icu::number::NumberFormatter::withLocale(makeLocale(localeID))
                                   .notation(icu::number::Notation::compactShort()));
}

std::string compactCount(std::int64_t value) { return compactCount(value, localeFromEnvironment()); }

std::string monthDay(Date date, std::string_view localeID, std::string_view timeZone) {
    const icu::DateFormat* format = perThread<icu::DateFormat>("monthDay", localeID, timeZone, [&] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateFormat> made(
            icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"MMMd"), makeLocale(localeID), status));
        // A skeleton that ICU cannot resolve leaves the formatter null, and it is remembered as
        // such for this key.
        if (U_FAILURE(status)) made.reset();
        if (made) made->adoptTimeZone(makeTimeZone(timeZone).release());
        return made;
    });
    if (!format) return std::string(unknownValue);
    icu::UnicodeString out;
    format->format(toUDate(date), out);
    return toUTF8(out);
}

std::string monthDay(Date date) { return monthDay(date, localeFromEnvironment(), ""); }

}  // namespace Fmt

// ---- humanizeCamelCase ---------------------------------------------------------------------

namespace {

// One user-perceived character (a grapheme cluster) given as UTF-8 bytes.
bool isUppercaseCharacter(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    int32_t offset = 0;
    UChar32 first = 0;
    // U8_NEXT decodes the first code point and advances offset past it; a malformed sequence
    // yields a negative value.
    U8_NEXT(bytes, offset, length, first);
    if (first < 0) return false;  // not valid UTF-8: no letter at all
    // A cluster of one code point is judged by its Unicode Uppercase property.
    if (offset == length) return u_hasBinaryProperty(first, UCHAR_UPPERCASE);
    // Several code points: uppercase when some case mapping changes it and uppercasing does not.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), length));
    icu::UnicodeString upper = text;
    icu::UnicodeString lower = text;
    upper.toUpper(icu::Locale::getRoot());
    lower.toLower(icu::Locale::getRoot());
    // For example, "E" followed by a combining acute accent is unchanged by uppercasing but
    // changed by lowercasing, so it counts as uppercase; a digit with a mark is changed by neither
    // and does not.
    return upper == text && lower != text;
}

}  // namespace

// Puts a space before every uppercase character except at the start: "backupDisk" becomes "backup
// Disk", and each capital of "URL" is separated, giving "U R L".
std::string humanizeCamelCase(std::string_view text) {
    std::string result;
    // Empty input gives an empty string without touching ICU.
    if (text.empty()) return result;
    UErrorCode status = U_ZERO_ERROR;
    // Walk grapheme clusters over the bytes themselves, so every character is copied unchanged
    // (also bytes that are not valid UTF-8).
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot open the text or the iterator, the text comes back unchanged.
    if (U_FAILURE(status)) {
        utext_close(utext);
        return std::string(text);
    }
    characters->setText(utext, status);
    result.reserve(text.size() + text.size() / 4);
    // Offsets over a UTF-8 UText are byte offsets into text, which is why substr can cut the
    // clusters directly.
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        const std::string_view character = text.substr(static_cast<std::size_t>(start),
                                                       static_cast<std::size_t>(end - start));
        // The !result.empty() test keeps a leading capital from gaining a space.
        if (!result.empty() && isUppercaseCharacter(character)) result.push_back(' ');
        result.append(character);
    }
    // The iterator is destroyed before the UText it reads is closed.
    characters.reset();
    utext_close(utext);
    return result;
}

}  // namespace kestrix
