// The station window with the runner's events played to it: the job through
// its file and the port chooser, the tiles' states and colours, the counts
// and records, the red banner, operator mode and closing during a run.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

#include "station/JobEditor.h"
#include "station/StationJob.h"
#include "station/StationTile.h"
#include "station/StationWindow.h"
#include "support/Files.h"
#include "support/GuiApp.h"
#include "support/Pty.h"
#include "support/TestData.h"

namespace varnel::station {
namespace {

using State = BoardEvent::State;

// Plays the boards: the test says what each one does.
class ScriptedRunner : public StationRunner {
 public:
  void start(const StationJob& job) override {
    started.push_back(job);
    running_ = true;
  }
  void stop() override { ++stops; }
  bool running() const override { return running_; }
  void Finish() {
    running_ = false;
    emit finished();
  }
  void Board(const QString& port, int board, State state, int percent = -1,
             std::optional<quint64> serial = {}, const QString& message = {}, int exitStatus = 0) {
    emit boardEvent(BoardEvent{port, board, state, percent, serial, message, exitStatus});
  }
  std::vector<StationJob> started;
  int stops = 0;

 private:
  bool running_ = false;
};

class StationWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::GuiApp(); }
  void SetUp() override {
    std::filesystem::copy_file(testing::kTestData / "blink.hex", Path("blink.hex").toStdString());
  }
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  // A window over a scripted runner, with the job file written first.
  StationWindow& Open(StationWindow::Mode mode, const std::string& text = {}) {
    auto runner = std::make_unique<ScriptedRunner>();
    this->runner = runner.get();
    window = std::make_unique<StationWindow>(std::move(runner), mode);
    window->beep = [this] { ++beeps; };
    if (!text.empty()) {
      testing::WriteFile(Path("job.station").toStdString(), text);
      EXPECT_TRUE(window->OpenJob(Path("job.station"))) << window->BannerText().toStdString();
    }
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return *window;
  }
  std::string Job(const std::string& ports) const {
    return "; the line lead's job\n[Station]\nFile=" + Path("blink.hex").toStdString() + "\nPorts=" + ports +
           "\nBaud=38400\nResetSequence=pulse\nVerify=1\nSerialAddress=7FF0\nSerialLength=4\n"
           "SerialFormat=le\nSerialFile=" + Path("counter.txt").toStdString() + "\nLog=" +
           Path("boards.jsonl").toStdString() + "\nStation=A3\n";
  }
  template <typename T>
  T* Find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  QTemporaryDir dir;
  std::unique_ptr<StationWindow> window;
  ScriptedRunner* runner = nullptr;
  int beeps = 0;
};

TEST_F(StationWindowTest, TheJobThroughItsFileAndThePortChooser) {
  // One USB adapter by its stable name, and a running simulator's link.
  testing::Pty adapter, simulator;
  QTemporaryDir byId, runtime;
  const QString adapterName = byId.filePath("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
  std::filesystem::create_symlink(adapter.Path(), adapterName.toStdString());
  std::filesystem::create_symlink(simulator.Path(), runtime.filePath("varnel-target").toStdString());
  qputenv("VARNEL_SERIAL_BY_ID", byId.path().toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

  // A port of the job that is not plugged in now stays in the job.
  const std::string gone = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_GONE-if00-port0";
  Open(StationWindow::Mode::Edit, Job(gone));
  auto* ports = Find<QListWidget>("JobPorts");
  ASSERT_GE(ports->count(), 3);
  EXPECT_EQ(ports->item(0)->data(Qt::UserRole).toString().toStdString(), gone);
  EXPECT_EQ(ports->item(0)->checkState(), Qt::Checked);
  EXPECT_TRUE(ports->item(0)->text().contains("not present"));
  // The adapter by its by-id name before anything else, the simulator listed.
  EXPECT_EQ(ports->item(1)->data(Qt::UserRole).toString(), adapterName);
  EXPECT_TRUE(ports->item(1)->text().contains("available"));
  bool simulatorListed = false;
  for (int i = 0; i < ports->count(); ++i) {
    simulatorListed |= ports->item(i)->data(Qt::UserRole).toString() == runtime.filePath("varnel-target");
  }
  EXPECT_TRUE(simulatorListed);

  // What the firmware holds.
  const QString facts = Find<QLabel>("FirmwareFacts")->text();
  EXPECT_TRUE(facts.contains("blink.hex")) << facts.toStdString();
  EXPECT_TRUE(facts.contains(QString::number(std::filesystem::file_size(Path("blink.hex").toStdString())) + " bytes"));
  EXPECT_TRUE(facts.contains("0000h-")) << facts.toStdString();
  const auto sha = window->findChild<QLabel*>("FirmwareFacts")->text();

  // Edited in the window, saved, and read back as edited; the comment and
  // the key the window does not know stay.
  ports->item(1)->setCheckState(Qt::Checked);
  Find<QComboBox>("JobBaud")->setCurrentText("115200");
  Find<QCheckBox>("JobVerify")->setChecked(false);
  Find<QComboBox>("JobSerialFormat")->setCurrentIndex(2);
  Find<QSpinBox>("JobSerialLength")->setValue(6);
  // The line's database, typed with its password: the password is neither
  // kept in the field nor saved (libpq takes it from ~/.pgpass).
  auto* database = Find<QLineEdit>("JobDatabase");
  database->setFocus();
  QTest::keyClicks(database, "postgresql://station:s3cret@db.line/varnel");
  QTest::keyClick(database, Qt::Key_Return);
  EXPECT_FALSE(database->text().contains("s3cret")) << database->text().toStdString();
  EXPECT_TRUE(Find<QLabel>("JobDatabasePassword")->isVisible());
  Find<QLineEdit>("JobSerialFile")->clear();  // the numbers now come from the database
  QTest::keyClicks(Find<QLineEdit>("JobSerialCounter"), "board-a");
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  const std::string saved = testing::ReadFile(Path("job.station").toStdString());
  EXPECT_EQ(saved.rfind("; the line lead's job\n[Station]\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("Station=A3"), std::string::npos);
  const JobRead read = ReadJob(Path("job.station").toStdString());
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.job.ports, (std::vector<std::string>{gone, adapterName.toStdString()}));
  EXPECT_EQ(read.job.baud, 115200);
  EXPECT_FALSE(read.job.verify);
  EXPECT_EQ(read.job.serialFormat, "ascii");
  EXPECT_EQ(read.job.serialLength, 6);
  EXPECT_EQ(read.job.resetSequence, "pulse");
  EXPECT_EQ(read.job.serialAddress, "7FF0");
  EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;
  EXPECT_NE(read.job.database.find("host=db.line"), std::string::npos) << read.job.database;
  EXPECT_NE(read.job.database.find("user=station"), std::string::npos) << read.job.database;
  EXPECT_EQ(read.job.serialCounter, "board-a");

  // Opened again in a new window: the same job.
  StationWindow again(std::make_unique<ScriptedRunner>(), StationWindow::Mode::Edit);
  ASSERT_TRUE(again.OpenJob(Path("job.station")));
  EXPECT_EQ(again.findChild<JobEditor*>("JobEditor")->Job(), read.job);

  // The firmware rebuilt on disk: named in a warning, not taken until
  // Reload; Start refuses meanwhile.
  testing::WriteFile(Path("blink.hex").toStdString(), ":0100000011EE\n:00000001FF\n");
  QTest::qWait(1300);  // the window looks once a second
  auto* warning = Find<QWidget>("FirmwareChanged");
  ASSERT_TRUE(warning->isVisible());
  EXPECT_TRUE(warning->findChild<QLabel*>()->text().contains("blink.hex changed on disk"));
  EXPECT_EQ(Find<QLabel>("FirmwareFacts")->text(), sha);
  window->Start();
  EXPECT_TRUE(runner->started.empty());
  EXPECT_TRUE(window->BannerText().contains("changed on disk")) << window->BannerText().toStdString();
  QTest::mouseClick(Find<QPushButton>("FirmwareReload"), Qt::LeftButton);
  EXPECT_FALSE(warning->isVisible());
  EXPECT_TRUE(Find<QLabel>("FirmwareFacts")->text().contains("writes 1 bytes at 0000h-0000h"));
  qunsetenv("VARNEL_SERIAL_BY_ID");
  qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(StationWindowTest, TilesCountsAndRecordsFollowTheBoards) {
  Open(StationWindow::Mode::Edit, Job("/dev/ttyUSB0,/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"));
  const QString a = "/dev/ttyUSB0", b = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
  QTest::keyClick(Find<QPushButton>("Start"), Qt::Key_Space);
  ASSERT_EQ(runner->started.size(), 1u);
  EXPECT_EQ(runner->started[0].ports.size(), 2u);
  StationTile* ta = window->TileOf(a);
  StationTile* tb = window->TileOf(b);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(tb->findChild<QLabel*>("TilePort")->text(), "A1");

  const QColor grey = StationTile::ColourOf(State::Waiting), blue = StationTile::ColourOf(State::Erasing),
               green = StationTile::ColourOf(State::Ok), red = StationTile::ColourOf(State::Failed);
  EXPECT_EQ(QSet<QRgb>({grey.rgb(), blue.rgb(), green.rgb(), red.rgb()}).size(), 4);

  runner->Board(a, 1, State::Waiting);
  runner->Board(b, 1, State::Programming, 42);
  EXPECT_EQ(ta->stateText(), "waiting for a board");
  EXPECT_EQ(ta->colour(), grey);
  EXPECT_EQ(tb->stateText(), "programming 42 %");
  EXPECT_EQ(tb->colour(), blue);
  runner->Board(b, 1, State::Verifying, 90);
  EXPECT_EQ(tb->stateText(), "verifying 90 %");
  runner->Board(b, 1, State::Ok, -1, 1017);
  EXPECT_EQ(tb->stateText(), "OK, serial 1017");
  EXPECT_EQ(tb->colour(), green);
  runner->Board(a, 1, State::Failed, -1, 1018, "no answer from the loader", 3);
  EXPECT_EQ(ta->stateText(), "FAILED: no answer from the loader (exit status 3)");
  EXPECT_EQ(ta->colour(), red);
  EXPECT_EQ(beeps, 1);
  // The result and its time stay while the port waits; the next board's
  // first step replaces them.
  const QString took = ta->elapsedText();
  QTest::qWait(1100);
  EXPECT_EQ(ta->colour(), red);
  EXPECT_EQ(ta->elapsedText(), took);
  runner->Board(a, 2, State::Erasing);
  EXPECT_EQ(ta->stateText(), "erasing");
  EXPECT_EQ(ta->colour(), blue);
  EXPECT_EQ(ta->elapsedText(), "0:00");

  EXPECT_EQ(Find<QLabel>("CountOk")->text(), "OK 1");
  EXPECT_EQ(Find<QLabel>("CountFailed")->text(), "Failed 1");
  EXPECT_EQ(Find<QLabel>("Yield")->text(), "Yield 50.0 %");
  auto* records = Find<QTableWidget>("Records");
  ASSERT_EQ(records->rowCount(), 2);
  EXPECT_EQ(records->item(0, 1)->text(), "ttyUSB0");
  EXPECT_EQ(records->item(0, 2)->text(), "1018");
  EXPECT_EQ(records->item(0, 3)->text(), "FAILED (exit 3)");
  EXPECT_EQ(records->item(0, 4)->text(), "no answer from the loader");
  EXPECT_EQ(records->item(1, 3)->text(), "OK");
  // Only the last 50 records are kept.
  for (int n = 3; n <= 60; ++n) runner->Board(b, n, State::Ok, -1, 1000 + n);
  EXPECT_EQ(records->rowCount(), 50);
  EXPECT_EQ(records->item(0, 2)->text(), "1060");
  EXPECT_EQ(Find<QLabel>("Yield")->text(), "Yield 98.3 %");

  // A board cut short by a stop is red but counts against nothing.
  runner->Board(a, 2, State::Failed, -1, {}, "interrupted; the download was ended with the end record", 130);
  EXPECT_EQ(ta->colour(), red);
  EXPECT_EQ(records->item(0, 3)->text(), "STOPPED (exit 130)");
  EXPECT_EQ(Find<QLabel>("CountFailed")->text(), "Failed 1");
  EXPECT_EQ(beeps, 1);
  runner->Board(a, 3, State::Erasing);

  // A log that cannot be written: the red banner, and the station stops.
  emit runner->storeFailed("The log /full/boards.jsonl cannot be written: the station stopped.");
  EXPECT_TRUE(window->BannerText().contains("cannot be written"));
  EXPECT_TRUE(Find<QLabel>("Banner")->isVisible());
  runner->Finish();
  EXPECT_EQ(ta->stateText(), "stopped");  // its board was cut short
  EXPECT_EQ(ta->colour(), grey);
  EXPECT_TRUE(Find<QPushButton>("Start")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("Stop")->isEnabled());
  EXPECT_EQ(tb->colour(), green);  // a result stays after the run
}

TEST_F(StationWindowTest, OperatorModeShowsOnlyStartStopAndTheCounts) {
  const std::string text = Job("/dev/ttyUSB0");
  Open(StationWindow::Mode::Operator, text);
  // Nothing of the job can be changed: no editable control is shown.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    EXPECT_FALSE(qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w) ||
                 qobject_cast<QListWidget*>(w) || qobject_cast<QSpinBox*>(w))
        << w->objectName().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_TRUE(button->objectName() == "Start" || button->objectName() == "Stop")
          << button->objectName().toStdString();
    }
  }
  EXPECT_TRUE(Find<QLabel>("CountOk")->isVisible());
  EXPECT_TRUE(Find<QLabel>("OperatorJob")->text().contains("blink.hex"));
  EXPECT_FALSE(window->Save());
  QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(testing::ReadFile(Path("job.station").toStdString()), text);

  // Space starts and stops.
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_EQ(runner->started.size(), 1u);
  EXPECT_EQ(runner->started[0].file, Path("blink.hex").toStdString());
  QTest::keyClick(window.get(), Qt::Key_Space);
  EXPECT_EQ(runner->stops, 1);
}

TEST_F(StationWindowTest, ClosingDuringARunAsksAndStopsFirst) {
  Open(StationWindow::Mode::Edit, Job("/dev/ttyUSB0"));
  window->Start();
  ASSERT_TRUE(window->Running());
  // The real question: Enter takes its default, No; the run goes on.
  bool asked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    asked = true;
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    QTest::keyClick(box, Qt::Key_Return);
  });
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(runner->stops, 0);

  // Yes: stopped as Stop does; the window stays until the boards are done.
  window->askStopAndClose = [] { return true; };
  window->close();
  EXPECT_EQ(runner->stops, 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(Find<QPushButton>("Stop")->isEnabled());
  runner->Finish();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace varnel::station
