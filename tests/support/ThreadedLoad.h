#pragma once
// A load of a file in memory with a given number of decoding threads, for comparing loads on worker
// threads with the one-thread path.
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Warnings.h"
#include "platform/WorkerPool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pictoria::test {

// The pixels (the rows kept when the load fails), the failure's text ("(cancelled)" when cancelled),
// the notifications and the warnings, in the order they came.
struct TThreadedLoad {
  std::vector<std::uint8_t> Pixels;
  std::string Error;
  std::vector<std::string> Notes;
  std::vector<std::string> Warnings;
};

// Loads File as a TGraphicClass with Threads decoding threads; CancelAfter > 0 cancels the load at that
// row notification.
template <class TGraphicClass>
TThreadedLoad LoadWithThreads(const std::vector<std::uint8_t>& File, unsigned Threads, int CancelAfter = 0) {
  const unsigned Previous = SetDecodeThreads(Threads);
  TThreadedLoad Out;
  TWarningHandler PreviousHandler =
      SetThreadWarningHandler([&](const std::string& Message) { Out.Warnings.push_back(Message); });
  TGraphicClass G;
  TNotificationRecorder Recorder(G);
  const TProgressEvent Record = G.OnProgress;
  int Rows = 0;
  G.OnProgress = [&](TGraphic* Sender, TProgressStage Stage, std::uint8_t Percent, bool Redraw,
                     const TRect& R, const std::string& Message) {
    Record(Sender, Stage, Percent, Redraw, R, Message);
    if (Stage == psRunning && ++Rows == CancelAfter) throw EAbort("");
  };
  try {
    LoadFromBytes(G, File);
  } catch (const EAbort&) {
    Out.Error = "(cancelled)";
  } catch (const Exception& E) {
    Out.Error = E.Message();
  }
  SetThreadWarningHandler(std::move(PreviousHandler));
  SetDecodeThreads(Previous);
  Out.Pixels = G.ToRGBA().Pixels;
  Out.Notes = Recorder.Lines;
  return Out;
}

// Loads File with one thread, then with two and three: the pixels and notifications match, whole and when
// cancelled at row notification CancelAt.
template <class TGraphicClass>
void ExpectLoadsAlikeWithThreads(const std::vector<std::uint8_t>& File, int CancelAt) {
  auto Load = [&](unsigned Threads, int Cancel) {
    const TThreadedLoad L = LoadWithThreads<TGraphicClass>(File, Threads, Cancel);
    EXPECT_EQ(L.Error, Cancel != 0 ? "(cancelled)" : "");
    return std::make_pair(L.Pixels, L.Notes);
  };
  const auto One = Load(1, 0);
  const auto CancelledOne = Load(1, CancelAt);
  for (const unsigned Threads : {2u, 3u}) {
    SCOPED_TRACE(Threads);
    EXPECT_EQ(Load(Threads, 0), One);
    EXPECT_EQ(Load(Threads, CancelAt), CancelledOne);
  }
}

} // namespace pictoria::test
