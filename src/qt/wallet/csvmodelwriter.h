#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;

/// Writes the rows of a table model to a file of comma-separated, quoted fields under a header line.
class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    /// Not owned; must outlive `write`.
    void setModel(const QAbstractItemModel* model);
    /// Columns are written in the order they were added, `role`'s text of `column` under `title`.
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    /// False when the file could not be opened or not all of it was written.
    [[nodiscard]] bool write();

private:
    struct Column {
        QString title;
        int column;
        int role;
    };

    QString m_filename;
    const QAbstractItemModel* m_model{nullptr};
    QList<Column> m_columns;
};
