// The programs' start, on the X display of DISPLAY and the session bus of
// the environment (scripts/bench starts a virtual display and a bus of its
// own): the time from starting a program to its window painted with
// what it is for, against a minimal Qt Widgets program that paints one window
// (the floor).
//
//   kvx_bench_start --floor=PROGRAM --browser=KVXDEMO2 --store=BASE
//                   --book=KVXDEMO1 --work=DIR [--rounds=R] [--starts=K]
//
//   browser   KVXDEMO2 started in a folder holding a copy of the animal store
//             BASE, until its window is painted with the first animal's
//             picture (the picture box holds more than a few colours);
//   book      KVXDEMO1 with a store of 16368 cards: File > Open driven with
//             xdotool, the name typed into the dialog, and timed from the key
//             that accepts it until the browse list is painted with keys.
//
// A window counts as painted when the X server reports drawing on it (the
// DAMAGE extension) and its pixels show what is asked for.  The programs run
// in rounds, each starting the floor and the browser K times each (default 3)
// in a shuffled order: a round's time of a program is the mean of its starts,
// and its ratio that of the two means, so that one start slowed by the
// machine's other work does not make a round of its own.
// Prints a table with the medians and the ratios' spreads, and each goal's
// verdict on a line of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVX.h"
#include "Workload.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Fail(const std::string& What) { throw std::runtime_error(What); }

double Since(Clock::time_point T0) { return std::chrono::duration<double>(Clock::now() - T0).count(); }

// A region of a window's client area, which lies at the bottom of the window
// (a menu bar may be above it).
struct Region {
  int X, Y, W, H, ClientHeight;
};

class Display {
public:
  Display() {
    C = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(C)) Fail("cannot connect to the X display");
    Root = xcb_setup_roots_iterator(xcb_get_setup(C)).data->root;
    const xcb_query_extension_reply_t* Ext = xcb_get_extension_data(C, &xcb_damage_id);
    if (!Ext || !Ext->present) Fail("the X server has no DAMAGE extension");
    DamageEvent = Ext->first_event + XCB_DAMAGE_NOTIFY;
    free(xcb_damage_query_version_reply(C, xcb_damage_query_version(C, 1, 1), nullptr));
    const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(C, Root, XCB_CW_EVENT_MASK, &Mask);
    xcb_flush(C);
  }
  ~Display() { xcb_disconnect(C); }

  // Waits for the next event for at most Seconds; what it did to the
  // windows is kept.  Returns the window drawn on, mapped or unmapped (0 on
  // a timeout).
  xcb_window_t Next(double Seconds) {
    const auto End = Clock::now() + std::chrono::duration<double>(Seconds);
    for (;;) {
      xcb_generic_event_t* E = xcb_poll_for_event(C);
      if (!E) {
        if (xcb_connection_has_error(C)) Fail("the X connection broke");
        if (Clock::now() >= End) return 0;
        usleep(200);
        continue;
      }
      const uint8_t Type = E->response_type & 0x7F;
      xcb_window_t W = 0;
      if (Type == XCB_CREATE_NOTIFY) {
        W = reinterpret_cast<xcb_create_notify_event_t*>(E)->window;
        const xcb_damage_damage_t D = xcb_generate_id(C);
        xcb_damage_create(C, D, W, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(C);
      } else if (Type == XCB_MAP_NOTIFY) {
        W = reinterpret_cast<xcb_map_notify_event_t*>(E)->window;
        Mapped.insert(W);
      } else if (Type == XCB_UNMAP_NOTIFY) {
        W = reinterpret_cast<xcb_unmap_notify_event_t*>(E)->window;
        Mapped.erase(W);
      } else if (Type == XCB_DESTROY_NOTIFY) {
        W = reinterpret_cast<xcb_destroy_notify_event_t*>(E)->window;
        Mapped.erase(W);
      } else if (Type == DamageEvent) {
        auto* D = reinterpret_cast<xcb_damage_notify_event_t*>(E);
        W = D->drawable;
        // Taken, so that the next drawing is reported again.
        xcb_damage_subtract(C, D->damage, XCB_NONE, XCB_NONE);
        xcb_flush(C);
      }
      free(E);
      if (W) return W;
    }
  }

  // The pixels of a region of W (32 bits each), or none when W is gone.
  std::vector<uint32_t> Pixels(xcb_window_t W, const Region& R) {
    auto* G = xcb_get_geometry_reply(C, xcb_get_geometry(C, W), nullptr);
    if (!G) return {};
    const int Top = G->height - R.ClientHeight;
    const int Width = std::min<int>(R.W, G->width - R.X), Height = std::min<int>(R.H, G->height - Top - R.Y);
    free(G);
    if (Top < 0 || Width <= 0 || Height <= 0) return {};
    auto* I = xcb_get_image_reply(
        C,
        xcb_get_image(C, XCB_IMAGE_FORMAT_Z_PIXMAP, W, static_cast<int16_t>(R.X), static_cast<int16_t>(Top + R.Y),
                      static_cast<uint16_t>(Width), static_cast<uint16_t>(Height), ~0u),
        nullptr);
    if (!I) return {};
    const auto* P = reinterpret_cast<const uint32_t*>(xcb_get_image_data(I));
    std::vector<uint32_t> Out(P, P + xcb_get_image_data_length(I) / 4);
    free(I);
    return Out;
  }

  std::set<xcb_window_t> Mapped;

private:
  xcb_connection_t* C = nullptr;
  xcb_window_t Root = 0;
  uint8_t DamageEvent = 0;
};

using Ready = std::function<bool(Display&, xcb_window_t)>;

// Painted at all.
bool AnyPaint(Display&, xcb_window_t) { return true; }

// The region holds at least Min colours.
Ready Colours(Region R, size_t Min) {
  return [=](Display& D, xcb_window_t W) {
    std::vector<uint32_t> P = D.Pixels(W, R);
    for (uint32_t& X : P) X &= 0xFFFFFF;
    std::sort(P.begin(), P.end());
    return static_cast<size_t>(std::unique(P.begin(), P.end()) - P.begin()) >= Min;
  };
}

// The region holds at least Min dark pixels (text), and no other window is
// shown over it.
Ready Dark(Region R, size_t Min) {
  return [=](Display& D, xcb_window_t W) {
    if (D.Mapped.size() != 1) return false;
    size_t N = 0;
    for (const uint32_t X : D.Pixels(W, R))
      if (((X >> 16) & 0xFF) + ((X >> 8) & 0xFF) + (X & 0xFF) < 3 * 0x60) ++N;
    return N >= Min;
  };
}

// Waits until a mapped window is drawn on and Is says it is ready; that
// window.
xcb_window_t WaitFor(Display& D, const Ready& Is, double Seconds, const char* What) {
  const auto End = Clock::now() + std::chrono::duration<double>(Seconds);
  for (;;) {
    const double Left = std::chrono::duration<double>(End - Clock::now()).count();
    if (Left <= 0) Fail(std::string("timed out waiting for ") + What);
    const xcb_window_t W = D.Next(Left);
    if (W && D.Mapped.count(W) && Is(D, W)) return W;
  }
}

class Child {
public:
  Child(const std::vector<std::string>& Argv, const std::string& Dir) {
    std::vector<char*> A;
    for (const std::string& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
    A.push_back(nullptr);
    posix_spawn_file_actions_t F;
    posix_spawn_file_actions_init(&F);
    posix_spawn_file_actions_addchdir_np(&F, Dir.c_str());
    if (posix_spawn(&Pid, A[0], &F, nullptr, A.data(), environ) != 0) Pid = 0;
    posix_spawn_file_actions_destroy(&F);
    if (!Pid) Fail("cannot start " + Argv[0]);
  }
  ~Child() {
    ::kill(Pid, SIGTERM);
    int Status;
    ::waitpid(Pid, &Status, 0);
  }
  pid_t Pid = 0;
};

// Drains what the last program left (its windows going away).
void Settle(Display& D) {
  while (D.Next(0.05)) {}
  D.Mapped.clear();
}

double StartUntil(Display& D, const std::vector<std::string>& Argv, const std::string& Dir, const Ready& Is,
                  const char* What) {
  Settle(D);
  const auto T0 = Clock::now();
  Child P(Argv, Dir);
  WaitFor(D, Is, 30, What);
  return Since(T0);
}

void Sh(const std::string& Command) {
  if (std::system(Command.c_str()) != 0) Fail("failed: " + Command);
}

// KVXDEMO1: the window painted, then File > Open and the store's name typed
// in; timed from the key that accepts the name to the browse list painted
// with keys.
double OpenBook(Display& D, const std::string& Program, const std::string& Dir, const std::string& Book) {
  Settle(D);
  Child P({Program}, Dir);
  const xcb_window_t W = WaitFor(D, AnyPaint, 30, "the address book's window");
  const std::string Id = std::to_string(W);
  usleep(300000);
  Sh("xdotool windowfocus --sync " + Id + " && xdotool key --clearmodifiers alt+f && sleep 0.2 && xdotool key o");
  Sh("timeout 10 xdotool search --sync --onlyvisible --name 'Address File to Open' >/dev/null");
  usleep(300000);
  Sh("xdotool type --delay 5 '" + Book + "'");
  usleep(300000);
  while (D.Next(0.05)) {}
  // The browse list's inside, below the menu bar (KVXDEMO1's client area is
  // 382 pixels high; the list stands at 16, 64).
  const Ready Listed = Dark(Region{20, 68, 120, 60, 382}, 40);
  const auto T0 = Clock::now();
  Sh("xdotool key Return");
  for (;;) {
    const xcb_window_t Drawn = D.Next(std::max(0.0, 30 - Since(T0)));
    if (!Drawn) Fail("timed out waiting for the browse list");
    if (Drawn == W && Listed(D, W)) return Since(T0);
  }
}

std::string Ms(double S) {
  char B[32];
  std::snprintf(B, sizeof B, "%.1f ms", S * 1e3);
  return B;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Floor, Browser, Store, Book, Work = "kvx-bench-data";
  int Rounds = 9, Starts = 3;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Value = [&](const char* Name) { return A.rfind(Name, 0) == 0 ? A.substr(std::strlen(Name)) : std::string(); };
    if (A.rfind("--floor=", 0) == 0) Floor = Value("--floor=");
    else if (A.rfind("--browser=", 0) == 0) Browser = Value("--browser=");
    else if (A.rfind("--store=", 0) == 0) Store = Value("--store=");
    else if (A.rfind("--book=", 0) == 0) Book = Value("--book=");
    else if (A.rfind("--work=", 0) == 0) Work = Value("--work=");
    else if (A.rfind("--rounds=", 0) == 0) Rounds = std::max(1, std::atoi(Value("--rounds=").c_str()));
    else if (A.rfind("--starts=", 0) == 0) Starts = std::max(1, std::atoi(Value("--starts=").c_str()));
    else {
      std::fprintf(stderr, "kvx_bench_start: unknown argument %s\n", A.c_str());
      return 2;
    }
  }
  if (Floor.empty() || Browser.empty() || Store.empty() || Book.empty()) {
    std::fprintf(
        stderr,
        "usage: kvx_bench_start --floor=P --browser=P --store=BASE --book=P --work=DIR [--rounds=R] [--starts=K]\n");
    return 2;
  }
  try {
    for (std::string* P : {&Floor, &Browser, &Store, &Book}) *P = fs::absolute(*P).string();
    const fs::path Dir = fs::absolute(fs::path(Work) / "start");
    fs::remove_all(Dir);
    fs::create_directories(Dir / "animals");
    for (const char* Ext : {".KVX", ".KVI"})
      fs::copy_file(Store + Ext, Dir / "animals" / (std::string("kvxdemo2") + Ext));
    const std::string Cards = (Dir / "book").string();
    std::fprintf(stderr, "start: making a store of 16368 cards\n");
    MakeBook(Cards, WorkloadOf(16368));

    Display D;
    std::vector<double> FloorT, BrowserT, BookT, Ratio;
    // The animal's picture box (169 x 145 at 272, 16 of a 257-pixel client
    // area): a drawn animal has far more colours than the empty box.
    const Ready Animal = Colours(Region{272, 16, 169, 145, 257}, 16);
    // The floor's line of text, at the left of the middle of its window: the
    // server reports drawing when the window is mapped, before the program
    // has drawn anything (the window is black then); drawn, the text and the
    // background beside it have several colours.
    const Ready Text = Colours(Region{0, 100, 200, 57, 257}, 3);
    std::mt19937 Rng(0x4B5658);
    // One start of each first, not counted: the files and libraries come
    // into the page cache.
    StartUntil(D, {Floor}, Dir.string(), Text, "the floor's text");
    StartUntil(D, {Browser}, (Dir / "animals").string(), Animal, "the animal browser's picture");
    for (int R = 0; R < Rounds; ++R) {
      double F = 0, B = 0;
      std::vector<int> Order;
      for (int K = 0; K < Starts; ++K) Order.insert(Order.end(), {0, 1});
      std::shuffle(Order.begin(), Order.end(), Rng);
      for (const int Which : Order) {
        if (Which == 0) F += StartUntil(D, {Floor}, Dir.string(), Text, "the floor's text") / Starts;
        else B += StartUntil(D, {Browser}, (Dir / "animals").string(), Animal, "the animal browser's picture") / Starts;
      }
      FloorT.push_back(F);
      BrowserT.push_back(B);
      Ratio.push_back(B / F);
      BookT.push_back(OpenBook(D, Book, Dir.string(), Cards));
      std::fprintf(stderr, "start: round %d: floor %s, KVXDEMO2 %s, KVXDEMO1 open %s\n", R + 1, Ms(F).c_str(),
                   Ms(B).c_str(), Ms(BookT.back()).c_str());
    }
    const double F = Median(FloorT), B = Median(BrowserT), K = Median(BookT);
    const double Low = *std::min_element(Ratio.begin(), Ratio.end()),
                 High = *std::max_element(Ratio.begin(), Ratio.end());
    std::printf(
        "\nThe programs' start under Xvfb (median of %d rounds of %d starts of each; the floor is a Qt "
        "Widgets program that shows one window)\n\n",
        Rounds, Starts);
    std::printf("| program | from | until | time | floor | time/floor |\n|---|---|---|---:|---:|---:|\n");
    std::printf("| minimal Qt program (floor) | start | its window painted | %s | %s | 1.00 |\n", Ms(F).c_str(),
                Ms(F).c_str());
    std::printf("| KVXDEMO2 | start | the window painted with the first animal | %s | %s | %.2f (%.2f-%.2f) |\n",
                Ms(B).c_str(), Ms(F).c_str(), Median(Ratio), Low, High);
    std::printf(
        "| KVXDEMO1, 16368 cards | the key that accepts File > Open's dialog | the browse list painted "
        "with keys | %s | %s | %.2f |\n",
        Ms(K).c_str(), Ms(F).c_str(), K / F);
    std::printf("\n- KVXDEMO2's start at most 1.3x the floor: highest round %.2f, median %.2f: %s\n", High,
                Median(Ratio), High <= 1.3 ? "holds" : "missed");
  } catch (const std::exception& E) {
    std::fprintf(stderr, "kvx_bench_start: %s\n", E.what());
    return 1;
  }
  return 0;
}
