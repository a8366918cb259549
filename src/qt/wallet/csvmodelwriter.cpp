/*
 * Turns a table model into comma-separated text in one pass: a line of titles, then one line for
 * each row, with the fields in the order the columns were added.
 */
#include "qt/wallet/csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

namespace {

void WriteValue(QTextStream& out, const QString& value)
{
    QString escaped{value};
    // Quotes inside a value are doubled, so 5" pipe is written as "5"" pipe". Commas and line
    // breaks need no more than the quotes around the field.
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    out << QLatin1Char('"') << escaped << QLatin1Char('"');
}

} // namespace

CSVModelWriter::CSVModelWriter(const QString& filename, QObject* parent) : QObject(parent), m_filename{filename} {}

void CSVModelWriter::setModel(const QAbstractItemModel* model)
{
    m_model = model;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    m_columns.append({title, column, role});
}

bool CSVModelWriter::write()
{
    QFile file{m_filename};
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out{&file};
    for (qsizetype i{0}; i < m_columns.size(); ++i) {
        if (i > 0) out << QLatin1Char(',');
        WriteValue(out, m_columns[i].title);
    }
    out << QLatin1Char('\n');
    // Without a model the file still gets its header line.
    const int rows{m_model ? m_model->rowCount() : 0};
    for (int row{0}; row < rows; ++row) {
        for (qsizetype i{0}; i < m_columns.size(); ++i) {
            if (i > 0) out << QLatin1Char(',');
            WriteValue(out, m_model->index(row, m_columns[i].column).data(m_columns[i].role).toString());
        }
        out << QLatin1Char('\n');
    }
    // The stream buffers its text, so its status says little before the flush. Closing writes out
    // what the file itself still buffers, hence the second check.
    out.flush();
    if (out.status() != QTextStream::Ok) return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}
