// Text between the libraries (Windows-1252 bytes) and Qt (QString).
#pragma once
#include <QString>
#include <string>

namespace zelvo::plat {

QString from_1252(const char *text);
// Characters that Windows-1252 cannot hold become '?'.
std::string to_1252(const QString &text);
// One character; 0 when it has no Windows-1252 form.
unsigned char char_to_1252(QChar c);
QChar char_from_1252(unsigned char c);

}  // namespace zelvo::plat
