// The layout check of a dialog as drawn: overlaps, controls outside the dialog, cut texts, and a
// paragraph split by a gap, measured with the control's own font and style.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/text_codec.h"
#include "platform/ui/window_table.h"

namespace zelvo::plat {

namespace {

QString without_mnemonics(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out.append(text[i]);
    }
    return out;
}

std::string describe(const WindowRecord &c)
{
    std::string name = c.id == NO_ID ? std::string("static") : "control " + std::to_string(c.id);
    if (!c.text.empty())
        name += " \"" + c.text.substr(0, 40) + (c.text.size() > 40 ? "...\"" : "\"");
    return name;
}

// Why the control's text does not fit, or empty.
std::string text_problem(const WindowRecord &c)
{
    QWidget *w = c.widget;
    QFontMetrics metrics(w->font());
    QStyle *style = w->style();
    int width = w->width(), height = w->height();
    switch (c.control_kind) {
    case ControlKind::Static: {
        auto *label = static_cast<QLabel *>(w);
        QString text = label->text();
        if (text.isEmpty())
            return {};
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            if (metrics.horizontalAdvance(word) > width)
                return "a word is wider than the control";
        int needed = label->heightForWidth(width);
        if (needed < 0)
            needed = metrics.height();
        if (needed > height)
            return "text needs " + std::to_string(needed) + " px of height, has " + std::to_string(height);
        return {};
    }
    case ControlKind::Edit: {
        int frame = static_cast<QLineEdit *>(w)->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) : 0;
        if (metrics.height() + 2 * frame > height)
            return "too low for a line of text";
        return {};
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        QString text = without_mnemonics(static_cast<QAbstractButton *>(w)->text());
        int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
        if (metrics.horizontalAdvance(text) + margin > width)
            return "caption wider than the button";
        if (metrics.height() + 4 > height)
            return "caption taller than the button";
        return {};
    }
    case ControlKind::RadioButton:
    case ControlKind::CheckBox: {
        bool radio = c.control_kind == ControlKind::RadioButton;
        QString text = without_mnemonics(static_cast<QAbstractButton *>(w)->text());
        int indicator = style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, w);
        int spacing = style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        if (indicator + spacing + metrics.horizontalAdvance(text) > width)
            return "text wider than the button";
        if (std::max(metrics.height() - 2, indicator) > height)
            return "text taller than the button";
        return {};
    }
    case ControlKind::GroupBox: {
        QString title = without_mnemonics(w->property("title").toString());
        if (metrics.horizontalAdvance(title) + 16 > width)
            return "title wider than the group box";
        return {};
    }
    }
    return {};
}

// The height the wrapped lines of a static text take in its control.
int wrapped_text_height(const WindowRecord &c)
{
    auto *label = static_cast<QLabel *>(c.widget.data());
    int needed = label->heightForWidth(label->width());
    return needed >= 0 ? needed : QFontMetrics(label->font()).height();
}

// A text that stops in the middle of a sentence (after a word or a comma, not after a full stop,
// a colon or a list number such as "1)") goes on in the next static text below it.
bool continues_below(const WindowRecord &a)
{
    QString text = static_cast<QLabel *>(a.widget.data())->text().trimmed();
    if (text.isEmpty())
        return false;
    QChar last = text.back();
    return last.isLetterOrNumber() || last == u',' || last == u';';
}

// The static text that continues `a`'s paragraph: the nearest control below it that shares its
// columns, when that is a static text with the same left edge; else null.
const WindowRecord *paragraph_continuation(const WindowRecord &a, const std::vector<WindowRecord *> &controls)
{
    QRect ra = a.widget->geometry();
    const WindowRecord *nearest = nullptr;
    for (const WindowRecord *b : controls) {
        QRect rb = b->widget->geometry();
        if (b == &a || rb.top() <= ra.top() || rb.right() < ra.left() || rb.left() > ra.right())
            continue;
        if (nearest == nullptr || rb.top() < nearest->widget->geometry().top())
            nearest = b;
    }
    if (nearest == nullptr || nearest->control_kind != ControlKind::Static)
        return nullptr;
    return std::abs(nearest->widget->x() - ra.left()) <= 2 ? nearest : nullptr;
}

// Why a paragraph split over two static texts does not read as one (a blank gap between the
// last wrapped line of the first and the second), or empty.
std::string paragraph_gap(const WindowRecord &a, const std::vector<WindowRecord *> &controls)
{
    if (a.control_kind != ControlKind::Static || !continues_below(a))
        return {};
    const WindowRecord *b = paragraph_continuation(a, controls);
    if (b == nullptr)
        return {};
    int line = QFontMetrics(a.widget->font()).height();
    int text_bottom = a.widget->y() + std::min(wrapped_text_height(a), a.widget->height());
    int gap = b->widget->y() - text_bottom;
    if (gap <= line / 2)
        return {};
    return "its text ends " + std::to_string(gap) + " px above the rest of its paragraph in " + describe(*b);
}

}  // namespace

std::vector<std::string> layout_problems(HWND dialog)
{
    std::vector<std::string> problems;
    WindowRecord *d = dialog_record(dialog);
    if (d == nullptr) {
        problems.push_back("not a window");
        return problems;
    }
    QRect client = d->widget->rect();
    std::vector<WindowRecord *> controls;
    for (HWND h : d->controls)
        if (WindowRecord *c = control_record(h); c != nullptr && !c->widget->isHidden())
            controls.push_back(c);

    for (size_t i = 0; i < controls.size(); ++i) {
        WindowRecord &a = *controls[i];
        QRect ra = a.widget->geometry();
        if (!client.contains(ra))
            problems.push_back(describe(a) + " reaches outside the dialog");
        if (std::string why = text_problem(a); !why.empty())
            problems.push_back(describe(a) + ": " + why);
        if (std::string why = paragraph_gap(a, controls); !why.empty())
            problems.push_back(describe(a) + ": " + why);
        for (size_t j = i + 1; j < controls.size(); ++j) {
            WindowRecord &b = *controls[j];
            QRect rb = b.widget->geometry();
            if (!ra.intersects(rb))
                continue;
            bool held = (a.control_kind == ControlKind::GroupBox && b.control_kind != ControlKind::GroupBox &&
                         ra.contains(rb)) ||
                        (b.control_kind == ControlKind::GroupBox && a.control_kind != ControlKind::GroupBox &&
                         rb.contains(ra));
            if (!held)
                problems.push_back(describe(a) + " overlaps " + describe(b));
        }
    }
    return problems;
}

}  // namespace zelvo::plat
