// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// The smallest Qt Widgets dialog: one push button and one edit field, shown
// and run modally. Its resident memory on the same X server is the floor
// that any dialog built with Qt Widgets starts from, measured beside tavrek
// by tests/perf/profile.sh.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QPushButton(QStringLiteral("+100")));
    layout->addWidget(new QLineEdit(QStringLiteral("1000")));
    return dialog.exec();
}
