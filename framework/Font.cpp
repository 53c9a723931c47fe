#include "framework/Font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>

namespace fw {

bool Font::Create(const FontSpec& desc) {
    QFont font(InstalledFamily(QString::fromStdString(desc.face)));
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
    // The templates name the classic CJK UI face; map it to the first installed of these. AR PL
    // UMing, a Ming face like it, has nearly its proportions (lines 1.05 em high, Latin glyphs
    // half an em wide); the others have taller lines and wider Latin glyphs.
    // The installed families are looked up by name: asking for each candidate would first
    // resolve it through fontconfig's aliases, a cost at every start-up.
    const QString face = QString::fromUtf8("宋体");
    const QStringList installed = QFontDatabase::families();
    for (const char* candidate : {"SimSun", "AR PL UMing CN", "WenQuanYi Zen Hei",
                                  "Noto Sans CJK SC", "Noto Serif CJK SC"}) {
        if (installed.contains(QString::fromLatin1(candidate), Qt::CaseInsensitive)) {
            QFont::insertSubstitution(face, QString::fromLatin1(candidate));
            return;
        }
    }
}

QString InstalledFamily(const QString& face) {
    return QFont::substitute(face);
}

BaseUnits TemplateBaseUnits(const QFont& font) {
    // The units are those of the face that the templates were laid out in, 宋体: its lines are
    // one em high, without leading, and its Latin glyphs half an em wide, so the alphabet's
    // average width, rounded as the platform's dialogs round it ((width of the 52 letters / 26
    // + 1) / 2), is (em + 1) / 2. Measuring the installed substitute instead would stretch the
    // window with the substitute's leading (a third more height with WenQuanYi Zen Hei).
    const int em = QFontInfo(font).pixelSize();
    return {(em + 1) / 2, em};
}

}  // namespace fw
