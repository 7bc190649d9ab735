#include "gui/accounts/admin_tab_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/widgets/style.h"

QHBoxLayout* add_tab_header(QVBoxLayout* column, const QString& object_name, const QString& title) {
    auto* header = new QFrame;
    header->setObjectName(object_name);
    header->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: %2; }").arg(object_name, QLatin1String(HEADER_BG)));
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(12, 6, 12, 6);
    bar->setSpacing(0);
    bar->addWidget(make_label(title, ACCENT, 13, true, HEADER_BG));
    bar->addStretch(1);
    column->addWidget(header);
    return bar;
}
