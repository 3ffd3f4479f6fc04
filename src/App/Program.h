#pragma once

#include <memory>

namespace corvantile {

class AppearanceApplying;
class CorvantileAppModel;

// The running program, from the single-instance check to the end of the
// event loop: builds the app model over the standard store and the
// application delegate with the program's own services, and quits the same
// way on the tray's "退出", SIGTERM and SIGINT. Returns the exit status: 0,
// also for a second start that handed over to the running one; 1 when the
// store cannot be opened. The QApplication must exist.
int runProgram();

// The app model of the running program, over the standard store and the
// system clipboard, with the account-state coordinator installed. None when
// the store cannot be opened, once the user has closed the message that says
// why (StoreOpenFailure).
std::unique_ptr<CorvantileAppModel> makeProgramModel(
    std::shared_ptr<AppearanceApplying> appearance);

// How long quitting waits for the threads of a running import: each ends
// the file it is reading, and the batch being stored is written whole.
inline constexpr int importQuitWaitMs = 10'000;

// What ends the program once its event loop has ended, before anything is
// destroyed: a running import stops at the end of the batch it is storing,
// and its threads are waited for, at most `waitMs`. Then the model, and with
// it the store, may go. False, logged, when they still ran after that: the
// program must then end at once, as a kill would end it (the store keeps
// whole batches), rather than close the store or run the process's exit
// under threads that still decode and write.
bool stopWorkBeforeQuit(CorvantileAppModel& model, int waitMs = importQuitWaitMs);

// Runs the calls posted to the application object, and those they post in
// turn, but nothing posted to any other object. A wait that is stopped
// resumes its coroutine through such a call (ClockDelay); once the event loop
// has ended nothing else runs it, and the coroutine keeps its frame until the
// process ends. The program calls this after its loop ended, while its
// objects live and again after they were destroyed.
void deliverCallsPostedToTheApplication();

}  // namespace corvantile
