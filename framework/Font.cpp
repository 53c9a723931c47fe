#include "framework/Font.h"

#include <QFontDatabase>
#include <QString>
#include <cstdlib>

namespace fw {

bool Font::Create(const FontSpec& desc) {
    QFont font(QString::fromStdString(desc.face));
    // A positive height is the cell height, a negative one the character height; Qt's pixel
    // size is the latter, which the cell height exceeds only by the internal leading.
    font.setPixelSize(desc.height != 0 ? std::abs(desc.height) : 12);
    font.setWeight(static_cast<QFont::Weight>(desc.weight > 0 ? desc.weight : 400));
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strikeOut);
    if ((desc.pitchAndFamily & 0xF0) == 0x20)
        font.setStyleHint(QFont::SansSerif);
    m_font = font;
    m_bCreated = true;
    return true;
}

void InstallFontSubstitutions() {
    // The templates name the classic CJK UI face; map it to whichever CJK font is installed.
    const QString face = QString::fromUtf8("宋体");
    for (const char* candidate : {"SimSun", "WenQuanYi Zen Hei", "Noto Sans CJK SC",
                                  "Noto Serif CJK SC", "AR PL UMing CN"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(candidate))) {
            QFont::insertSubstitution(face, QString::fromLatin1(candidate));
            return;
        }
    }
}

}  // namespace fw
