// Logical fonts, described as the dialog code asks for them and realised as Qt fonts.
#pragma once

#include <QFont>
#include <string>

namespace fw {

struct FontSpec {
    int height = 0;  // pixels; positive: cell height, negative: character height
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 400;  // 100..900, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 0;
    int pitchAndFamily = 0;
    std::string face;
};

class Font {
public:
    bool Create(const FontSpec& desc);
    bool IsCreated() const { return m_bCreated; }
    const QFont& Get() const { return m_font; }

private:
    QFont m_font;
    bool m_bCreated = false;
};

// Maps faces the templates name to installed fonts (e.g. a CJK face to an installed CJK font).
void InstallFontSubstitutions();

// The family to ask Qt for to get a face: its substitute when it has one, else the face. Qt
// finds a face that is not installed only after sorting every installed font, once for each
// style and script of text: a good part of the window's start-up.
QString InstalledFamily(const QString& face);

// Dialog base units of a template's font, in pixels: the average width of a character, and the
// height of a line.
struct BaseUnits {
    int x = 0;
    int y = 0;
};
BaseUnits TemplateBaseUnits(const QFont& font);

}  // namespace fw
