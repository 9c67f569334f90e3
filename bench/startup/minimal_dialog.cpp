// The baseline of the startup benchmark: the least a Qt program does to show one dialog (a
// QApplication, a QDialog with a text and a button, exec).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Minimal");
    auto *column = new QVBoxLayout(&dialog);
    column->addWidget(new QLabel("Please choose a method to register.", &dialog));
    column->addWidget(new QPushButton("&Send", &dialog));
    return dialog.exec();
}
