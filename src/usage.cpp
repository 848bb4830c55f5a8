/*
 * Builds the command-line texts from two fixed tables, SWITCHES and ENVIRONMENT, whose
 * descriptions each come in English, German and French. help_text walks both tables in order and
 * lays out each entry through entry. entry puts the head after two spaces and starts the
 * description at DESC_COL, passing it to wrap. wrap breaks at ASCII spaces only and measures in
 * code points through width. The same SWITCHES table, plus the internal switch, gives
 * known_switches, which unknown_switches checks each "--" word against.
 */
#include "usage.h"

#include <algorithm>

#include <fmt/format.h>

#include "product/version.h"

namespace orbivane {
namespace {

// Lines of the help end before this column; entries' texts start at DESC_COL.
constexpr size_t LINE_WIDTH = 79;
// Descriptions start at this column, so they all line up, and a wrapped description's later lines
// are indented to it too.
constexpr size_t DESC_COL = 26;

// One text in the three languages, in the order of the language numbers.
struct Text {
  const char* en;
  const char* de;
  const char* fr;
};

// Text's fields follow the language numbers: 1 gives German, 2 French, and 0 or any other number
// English, the same reading as current_lang.
const char* pick(const Text& t, uint8_t lang) {
  switch (lang) {
    case 1: return t.de;
    case 2: return t.fr;
    default: return t.en;
  }
}

// One help line whose alias, name and value form the head, for example "-h, --help"; name and
// alias are also what known_switches returns.
struct SwitchDoc {
  std::string_view name;
  std::string_view alias;  // a short spelling, or empty
  Text value;              // what follows the switch, or all empty
  Text effect;
};

// All three texts are empty, so help_text finds an empty value in every language and adds nothing
// after the switch.
constexpr Text NONE{"", "", ""};

// Every switch the help shows, in the order it shows them. The README's
// table and the manual page list the same switches; a test holds them
// together.
const SwitchDoc SWITCHES[] = {
    {"--help", "-h", NONE,
     {"print this help and exit", "diese Hilfe ausgeben und beenden", "afficher cette aide et quitter"}},
    {"--version", "", NONE,
     {"print the version and exit", "die Version ausgeben und beenden", "afficher la version et quitter"}},
    {"--list", "", NONE,
     {"print the connected receivers, one per line, and exit",
      "die angeschlossenen Empfänger ausgeben, einen je Zeile, und beenden",
      "afficher les récepteurs branchés, un par ligne, et quitter"}},
    {"--selftest", "", {"[MHz]", "[MHz]", "[MHz]"},
     {"open the first receiver, measure for four seconds, print what it sees and exit "
      "(default 1537.1\u00a0MHz)",
      "den ersten Empfänger öffnen, vier Sekunden messen, ausgeben, was er sieht, und beenden "
      "(ohne Wert 1537.1\u00a0MHz)",
      "ouvrir le premier récepteur, mesurer pendant quatre secondes, afficher ce qu'il voit et "
      "quitter (1537.1\u00a0MHz par défaut)"}},
    {"--pointing", "", {"LAT,LON", "LAT,LON", "LAT,LON"},
     {"print each channel's satellite, azimuth, elevation and compass bearing for a location, "
      "the declination and the best channel, and exit",
      "für einen Ort Satellit, Azimut, Elevation und Kompasskurs jedes Kanals, die Missweisung "
      "und den besten Kanal ausgeben und beenden",
      "afficher pour une position le satellite, l'azimut, l'élévation et le cap boussole de "
      "chaque canal, la déclinaison, puis le meilleur canal, et quitter"}},
    {"--demo", "", NONE,
     {"measure the built-in demo signal instead of a receiver",
      "das eingebaute Demosignal statt eines Empfängers messen",
      "mesurer le signal de démonstration intégré au lieu d'un récepteur"}},
    {"--lang", "", {"de|fr|en", "de|fr|en", "de|fr|en"},
     {"language of the window and of this help", "Sprache des Fensters und dieser Hilfe",
      "langue de la fenêtre et de cette aide"}},
    {"--loc", "", {"LAT,LON[,PLACE]", "LAT,LON[,ORT]", "LAT,LON[,LIEU]"},
     {"antenna location (decimal degrees, north and east positive)",
      "Standort der Antenne (Dezimalgrad, Nord und Ost positiv)",
      "position de l'antenne (degrés décimaux, nord et est positifs)"}},
    {"--channel", "", {"N", "N", "N"},
     {"Inmarsat-C channel 0, 1 or 2", "Inmarsat-C-Kanal 0, 1 oder 2", "canal Inmarsat-C 0, 1 ou 2"}},
    {"--ppm", "", {"N", "N", "N"},
     {"frequency correction of the receiver in ppm, for this run only",
      "Frequenzkorrektur des Empfängers in ppm, nur für diesen Lauf",
      "correction de fréquence du récepteur en ppm, pour cette exécution seulement"}},
    {"--rtltcp", "", {"HOST:PORT", "HOST:PORT", "HÔTE:PORT"},
     {"add an rtl_tcp server as a receiver for this run; may be given more than once",
      "einen rtl_tcp-Server als Empfänger für diesen Lauf hinzufügen; auch mehrfach",
      "ajouter un serveur rtl_tcp comme récepteur pour cette exécution\u00a0; répétable"}},
    {"--size", "", {"WxH", "BxH", "LxH"},
     {"initial window size in points, fitted to the screen except in a screenshot run",
      "anfängliche Fenstergröße in Punkten, außer bei einem Bildschirmfoto an den Bildschirm "
      "angepasst",
      "taille initiale de la fenêtre en points, ajustée à l'écran sauf pour une capture"}},
    {"--screenshot", "", {"PATH", "PFAD", "CHEMIN"},
     {"save a PNG picture of the window after 6\u00a0s and quit",
      "nach 6\u00a0s ein PNG-Bild des Fensters speichern und beenden",
      "enregistrer une image PNG de la fenêtre après 6\u00a0s et quitter"}},
};

// Run by the program itself as its SDRplay probe child; not for users.
constexpr std::string_view INTERNAL_SWITCH = "--sdrplay-probe";

struct EnvDoc {
  std::string_view name;
  Text effect;
};

const EnvDoc ENVIRONMENT[] = {
    {"ORBIVANE_TILE_URL",
     {"map tile server instead of the public one (scheme, host and port)",
      "Kachelserver der Karte statt des öffentlichen (Schema, Host und Port)",
      "serveur de tuiles de la carte au lieu du serveur public (schéma, hôte et port)"}},
    {"ORBIVANE_GEOCODER_URL",
     {"place search service instead of the public one (scheme, host and port)",
      "Ortssuche statt der öffentlichen (Schema, Host und Port)",
      "service de recherche de lieux au lieu du service public (schéma, hôte et port)"}},
    {"ORBIVANE_DRIVER_DIR",
     {"the only folder searched for receiver libraries (no system search)",
      "der einzige Ordner, in dem Empfänger-Bibliotheken gesucht werden (keine Systemsuche)",
      "le seul dossier où chercher les bibliothèques des récepteurs (sans recherche système)"}},
    {"WAVETRAWL_NO_SDRPLAY_PROBE",
     {"when set, even empty: search SDRplay units without the check in a child process",
      "wenn gesetzt, auch leer: SDRplay-Geräte ohne die Prüfung in einem Kindprozess suchen",
      "si elle existe, même vide\u00a0: chercher les SDRplay sans le test dans un processus fils"}},
    {"XDG_CONFIG_HOME, XDG_CACHE_HOME, HOME",
     {"where the settings and the map tiles are kept (see Files)",
      "wo Einstellungen und Kartenkacheln liegen (siehe Dateien)",
      "où se trouvent les réglages et les tuiles de la carte (voir Fichiers)"}},
    {"LC_ALL, LC_MESSAGES, LANG",
     {"the first one set gives the window's language while the settings file holds none",
      "die erste gesetzte gibt die Sprache des Fensters, solange die Einstellungsdatei keine enthält",
      "la première définie donne la langue de la fenêtre tant que le fichier de réglages n'en "
      "contient pas"}},
};

// Columns a UTF-8 text takes in a terminal: one per code point.
size_t width(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "Empfänger", 10 bytes,
  // takes 9 columns, and a no-break space takes one.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Appends `text` as lines of at most LINE_WIDTH columns: the first line goes
// on from column `at` (where the caller's line already stands), further
// lines start at column `indent`. A word longer than a line stays whole.
void wrap(std::string& out, std::string_view text, size_t at, size_t indent) {
  // column is where the next character lands. line_has_word tells whether the current line already
  // holds a word, which decides both the separating space and whether a break may happen.
  size_t column = at;
  bool line_has_word = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    // Two spaces in a row give an empty word that is skipped, so runs of spaces print as one. The
    // no-break spaces in the texts are not ' ', so they keep a number and its unit on one line.
    if (word.empty()) continue;
    // The 1 is the separating space. At column 72, a 7-column word needs 80 > 79 columns and moves
    // to a new line; at column 70 it ends at 78 and stays. A word that meets an empty line is
    // placed whatever its width.
    if (line_has_word && column + 1 + width(word) > LINE_WIDTH) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_has_word = false;
    }
    if (line_has_word) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width(word);
    line_has_word = true;
  }
  // Every call ends its text with a newline, an empty text included.
  out += '\n';
}

// "  HEAD" and the text from DESC_COL on; a head too wide for its column
// puts the text on the next line. A path is never wrapped, so that it can be
// copied whole even when it holds spaces.
enum class Flow { Wrap, Whole };
// When the head leaves fewer than two spaces before DESC_COL, the text starts on a new line
// instead. "-h, --help", 10 columns, reaches column 12 and gets 14 spaces of padding;
// "WAVETRAWL_NO_SDRPLAY_PROBE", 26 columns, reaches 28 and moves its text down.
void entry(std::string& out, std::string_view head, std::string_view text, Flow flow = Flow::Wrap) {
  out += "  ";
  out += head;
  size_t column = 2 + width(head);
  if (column + 2 > DESC_COL) {
    out += '\n';
    column = 0;
  }
  // After a break the column is 0, so the padding is the full DESC_COL. Otherwise the check above
  // keeps the column at most DESC_COL - 2, so the padding is at least 2 and the subtraction cannot
  // wrap around.
  out.append(DESC_COL - column, ' ');
  if (flow == Flow::Wrap) {
    wrap(out, text, DESC_COL, DESC_COL);
  } else {
    out += text;
    out += '\n';
  }
}

}  // namespace

std::string version_text() { return fmt::format("Orbivane {}\n", ORBIVANE_VERSION); }

std::string help_text(uint8_t lang, const std::filesystem::path& settings_file,
                      const std::filesystem::path& tile_dir) {
  // t picks one text in the requested language; every user-visible string below goes through it.
  const auto t = [lang](const Text& text) { return pick(text, lang); };
  std::string out;
  out += t({"Usage: orbivane [SWITCH]...\n", "Aufruf: orbivane [SCHALTER]...\n",
            "Usage\u00a0: orbivane [OPTION]...\n"});
  wrap(out,
       t({"Signal meter for pointing an L-band antenna at an Inmarsat satellite. Without one of "
          "the switches that print and exit, it opens the window.",
          "Signalmesser zum Ausrichten einer L-Band-Antenne auf einen Inmarsat-Satelliten. Ohne "
          "einen der Schalter, die etwas ausgeben und beenden, öffnet er das Fenster.",
          "Mesureur de signal pour pointer une antenne en bande L vers un satellite Inmarsat. "
          "Sans une des options qui affichent et quittent, il ouvre la fenêtre."}),
       0, 0);

  out += t({"\nSwitches:\n", "\nSchalter:\n", "\nOptions\u00a0:\n"});
  for (const SwitchDoc& s : SWITCHES) {
    // The alias comes first, as in "-h, --help"; a switch with no alias shows its name alone.
    std::string head = s.alias.empty() ? std::string(s.name) : fmt::format("{}, {}", s.alias, s.name);
    // The value follows after one space only when it is not empty, so "--demo" gets no trailing
    // space while "--lang" becomes "--lang de|fr|en".
    if (*t(s.value) != '\0') head += fmt::format(" {}", t(s.value));
    entry(out, head, t(s.effect));
  }
  out += '\n';
  wrap(out,
       t({"--loc, --lang and --screenshot leave the settings file as it is for that run.",
          "--loc, --lang und --screenshot lassen die Einstellungsdatei in diesem Lauf, wie sie ist.",
          "--loc, --lang et --screenshot laissent le fichier de réglages tel quel pendant cette "
          "exécution."}),
       0, 0);

  out += t({"\nEnvironment:\n", "\nUmgebung:\n", "\nEnvironnement\u00a0:\n"});
  for (const EnvDoc& e : ENVIRONMENT) entry(out, e.name, t(e.effect));

  out += t({"\nFiles:\n", "\nDateien:\n", "\nFichiers\u00a0:\n"});
  entry(out, t({"settings", "Einstellungen", "réglages"}), settings_file.string(), Flow::Whole);
  entry(out, t({"map tiles", "Kartenkacheln", "tuiles de carte"}), tile_dir.string(), Flow::Whole);
  return out;
}

// Each long name is followed by its alias when there is one, and the internal switch comes last.
// The views point into string literals, so they stay valid after the call.
std::vector<std::string_view> known_switches() {
  std::vector<std::string_view> names;
  for (const SwitchDoc& s : SWITCHES) {
    names.push_back(s.name);
    if (!s.alias.empty()) names.push_back(s.alias);
  }
  names.push_back(INTERNAL_SWITCH);
  return names;
}

std::vector<std::string> unknown_switches(const Args& args) {
  const std::vector<std::string_view> known = known_switches();
  std::vector<std::string> unknown;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // rfind from position 0 is a starts-with test: "-h", "-x" and values such as "-5" for --ppm
    // are never reported.
    if (word.rfind("--", 0) != 0) continue;
    // The match is on the whole word, so "--lang=de" is reported as unknown, and a word given
    // twice is reported twice.
    if (std::find(known.begin(), known.end(), word) == known.end()) unknown.push_back(word);
  }
  return unknown;
}

// Uses the same numbering as pick: 1 German, 2 French, anything else English. The French text
// keeps a no-break space before the semicolon.
std::string unknown_switch_text(std::string_view word, uint8_t lang) {
  switch (lang) {
    case 1: return fmt::format("unbekannter Schalter {}; siehe --help\n", word);
    case 2: return fmt::format("option inconnue {}\u00a0; voir --help\n", word);
    default: return fmt::format("unknown switch {}; see --help\n", word);
  }
}

}  // namespace orbivane
