/*
 * Checks how TarsilGlobalSettings keeps its three values in memory, in the QSettings store and in
 * a binary stream. Each test starts from an emptied store, which init takes care of, and looks at
 * what was saved through a second QSettings or a newly made settings object. Together they pin
 * down when the store is touched: construction and load read it, save writes it, and copying,
 * assigning or destroying leave it alone.
 */
#include "settings/TarsilGlobalSettings.h"

#include <QDate>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// QSettings takes the user configuration folder once per process, so XDG_CONFIG_HOME points at
// a temporary folder before the first settings object is made.
class tst_TarsilGlobalSettings : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_config;
    // Where the native format keeps a user's settings on Linux: a folder named after the
    // organisation, a file after the application. Both have to match the names given in
    // freshStore.
    QString storeFile() const { return m_config.path() + QStringLiteral("/Orvane/Tarsil.conf"); }
    // The caller owns the object. Every use puts it in a QScopedPointer, whose end also writes out
    // pending changes.
    static QSettings* freshStore()
    {
        return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvane"),
                             QStringLiteral("Tarsil"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void init()
    {
        // Through QSettings, which keeps what it read of the file: nothing of an earlier row stays.
        QScopedPointer<QSettings>(freshStore())->clear();
        // The temporary store above is already destroyed and written out, so the file cannot come
        // back, and a test may take a missing file as proof that nothing was saved.
        QFile::remove(storeFile());
    }

    void defaultsWhenNothingIsStored()
    {
        {
            TarsilGlobalSettings settings;
            QCOMPARE(settings.value(TarsilGlobalSettings::LastUpdateCheck), QVariant(QDate(2000, 1, 1)));
            QCOMPARE(settings.value(TarsilGlobalSettings::OnlineUpdateCheck), QVariant(false));
            QCOMPARE(settings.value(TarsilGlobalSettings::ScriptSearchPaths), QVariant(QStringLiteral("%AppPath%")));
            settings.setValue(TarsilGlobalSettings::OnlineUpdateCheck, true);
        }
        // Loading and destroying, even after a change, write nothing.
        QVERIFY(!QFile::exists(storeFile()));
    }

    void saveWritesAllKeysEvenUnchanged()
    {
        TarsilGlobalSettings settings;
        settings.save();
        QVERIFY(QFile::exists(storeFile()));
        // Read while the settings object still lives, so the values must come from save and not
        // from its destructor.
        QScopedPointer<QSettings> store(freshStore());
        QCOMPARE(store->allKeys().size(), 3);
        QCOMPARE(store->value("LastUpdateCheck").toDate(), QDate(2000, 1, 1));
        QCOMPARE(store->value("OnlineUpdateCheck").toBool(), false);
        QCOMPARE(store->value("ScriptSearchPaths").toString(), QStringLiteral("%AppPath%"));
    }

    void roundTrip()
    {
        {
            TarsilGlobalSettings edited;
            edited.setValue(TarsilGlobalSettings::LastUpdateCheck, QDate(2026, 12, 14));
            edited.setValue(TarsilGlobalSettings::OnlineUpdateCheck, true);
            // Percent signs, semicolons and a space have to survive the store's quoting.
            edited.setValue(TarsilGlobalSettings::ScriptSearchPaths, QStringLiteral("%Documents%/kvx;%Home%;/opt/x y"));
            TarsilGlobalSettings context;
            context = edited; // the accepted dialog copy
            context.save();
        }
        QScopedPointer<QSettings> store(freshStore());
        QCOMPARE(store->value("LastUpdateCheck").toDate(), QDate(2026, 12, 14));
        QCOMPARE(store->value("OnlineUpdateCheck").toBool(), true);
        QCOMPARE(store->value("ScriptSearchPaths").toString(), QStringLiteral("%Documents%/kvx;%Home%;/opt/x y"));

        // No call to load: construction alone must bring in the stored values.
        TarsilGlobalSettings loaded;
        QCOMPARE(loaded.value(TarsilGlobalSettings::LastUpdateCheck).toDate(), QDate(2026, 12, 14));
        QCOMPARE(loaded.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), true);
        QCOMPARE(loaded.value(TarsilGlobalSettings::ScriptSearchPaths).toString(),
                 QStringLiteral("%Documents%/kvx;%Home%;/opt/x y"));
        // Values are held as the store returns them, without conversion to the default's type.
        QCOMPARE(loaded.value(TarsilGlobalSettings::OnlineUpdateCheck), store->value("OnlineUpdateCheck"));
    }

    void copiesDoNotLoad()
    {
        TarsilGlobalSettings settings;
        {
            // Changes the store behind the living object; closing the scope writes the change out.
            // The copy must still show the default, and only load may fetch "elsewhere".
            QScopedPointer<QSettings> store(freshStore());
            store->setValue("ScriptSearchPaths", QStringLiteral("elsewhere"));
        }
        TarsilGlobalSettings copy(settings);
        QCOMPARE(copy.value(TarsilGlobalSettings::ScriptSearchPaths), QVariant(QStringLiteral("%AppPath%")));
        settings.load();
        QCOMPARE(settings.value(TarsilGlobalSettings::ScriptSearchPaths), QVariant(QStringLiteral("elsewhere")));
    }

    void streamCarriesClassVersion()
    {
        TarsilGlobalSettings settings;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            settings.write(out);
        }
        // Three big-endian 32-bit numbers lead the stream: class version 1, set version 1, and 3,
        // which equals the number of keys that save writes.
        QCOMPARE(bytes.left(12).toHex(), QByteArray("000000010000000100000003"));

        settings.setValue(TarsilGlobalSettings::ScriptSearchPaths, QStringLiteral("changed"));
        QDataStream in(bytes);
        settings.read(in);
        QCOMPARE(settings.value(TarsilGlobalSettings::ScriptSearchPaths), QVariant(QStringLiteral("%AppPath%")));
    }

    void streamVersionsChecked_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("version");
        // The bytes end after the two versions, so a version has to be refused before any value is
        // read. The second row passes the class check with 1 and fails at the set's 3.
        QTest::newRow("class version 2") << QByteArray::fromHex("0000000200000001") << "TarsilGlobalSettings.cpp" << 2;
        QTest::newRow("set version 3") << QByteArray::fromHex("0000000100000003") << "Properties" << 3;
    }
    void streamVersionsChecked()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, file);
        QFETCH(int, version);
        TarsilGlobalSettings settings;
        settings.setValue(TarsilGlobalSettings::ScriptSearchPaths, QStringLiteral("kept"));
        QDataStream in(bytes);
        try {
            settings.read(in);
            // Reached only when read accepts the bytes.
            QFAIL("no exception");
        } catch (const StreamableVersionException& e) {
            QCOMPARE(e.file, file);
            QCOMPARE(e.version, version);
        }
        // A refused stream leaves the earlier values untouched.
        QCOMPARE(settings.value(TarsilGlobalSettings::ScriptSearchPaths), QVariant(QStringLiteral("kept")));
    }
};

QTEST_GUILESS_MAIN(tst_TarsilGlobalSettings)
#include "tst_TarsilGlobalSettings.moc"
