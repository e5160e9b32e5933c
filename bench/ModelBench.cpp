// A Qt view over a full store through the item model, against the store's
// own work for the same: does 16368 keys show without a pause?
//
//   kvx_bench_model [--work=DIR] [--runs=N]
//
// The store holds 16368 items under the benchmarks' address-book keys.
// Timed (median of the runs):
//   open           the store's SetFileName alone; SetFileName, then GetKeyList
//                  (the key list a program copies into a widget); and
//                  SetFileName, then the model made and a list view showing it
//                  painted once;
//   add            one Add into the open store (a key deleted before and
//                  added again), alone and with the model and a painted view;
//   filter         a new filter ("<son, J>"), then GetKeyList, against the
//                  filter with the model's reset and a painted view.
// Heap: the most bytes held at once while GetKeyList's list, or the model,
// is made on the open store.
#include <QApplication>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include <QDir>
#include <QFile>

#include "HeapCounter.h"
#include "KVX.h"
#include "KVXListModel.h"
#include "Workload.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& Work) {
  const auto T0 = Clock::now();
  Work();
  return std::chrono::duration<double>(Clock::now() - T0).count();
}

void MakeStore(const std::string& Base, const Workload& W) {
  TKVX S;
  S.SetFileName(Base);
  if (S.FileName().empty()) throw std::runtime_error("cannot make " + Base);
  for (int I = 0; I < W.N; ++I) S.Add(W.Items[I].data(), static_cast<uint16_t>(W.Items[I].size()), W.Keys[I]);
  if (S.Count() != W.N) throw std::runtime_error("wrong count in " + Base);
}

struct Row {
  const char* Workload;
  double Store, Model;
};

}  // namespace

int main(int argc, char** argv) {
  const auto [Work, Runs] = ReadBenchOptions(argc, argv, 15);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);

  const int N = 16368;
  const Workload& W = WorkloadOf(N);
  QDir().mkpath(QString::fromStdString(Work + "/model"));
  const std::string Base = Work + "/model/keys";
  QFile::remove(QString::fromStdString(Base + ".KVX"));
  QFile::remove(QString::fromStdString(Base + ".KVI"));
  std::fprintf(stderr, "model: making a store of %d keys\n", N);
  MakeStore(Base, W);
  const std::string& Moved = W.Keys[N / 2];  // deleted and added again
  const std::string& MovedItem = W.Items[N / 2];
  const std::string Filter = "<" + W.FilterText + ">";

  QListView View;
  View.resize(240, 400);
  View.show();
  App.processEvents();
  auto Paint = [&] { View.viewport()->repaint(); };

  std::vector<double> OpenAlone, OpenStore, OpenModel, AddStore, AddModel, FilterStore, FilterModel;
  int64_t HeapList = 0, HeapModel = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    {
      TKVX S;
      OpenAlone.push_back(Seconds([&] { S.SetFileName(Base); }));
    }
    {
      TKVX S;
      OpenStore.push_back(Seconds([&] {
        S.SetFileName(Base);
        if (S.GetKeyList()->Count() != N) throw std::runtime_error("store: wrong key count");
      }));
      S.Find(Moved);
      S.Delete();
      AddStore.push_back(Seconds([&] { S.Add(MovedItem.data(), static_cast<uint16_t>(MovedItem.size()), Moved); }));
      FilterStore.push_back(Seconds([&] {
        S.SetFilter(Filter);
        if (S.GetKeyList()->Count() != static_cast<int>(W.FilterMatches)) throw std::runtime_error("store: filter");
      }));
      S.SetFilter("");
      HeapCounter::Start();
      { const auto Keys = S.GetKeyList(); }
      HeapCounter::Stop();
      HeapList = HeapCounter::Peak();
    }
    {
      TKVX S;
      std::unique_ptr<TKVXListModel> Model;
      OpenModel.push_back(Seconds([&] {
        S.SetFileName(Base);
        Model = std::make_unique<TKVXListModel>(&S);
        View.setModel(Model.get());
        Paint();
      }));
      if (Model->rowCount() != N) throw std::runtime_error("model: wrong row count");
      S.Find(Moved);
      S.Delete();
      Paint();
      AddModel.push_back(Seconds([&] {
        S.Add(MovedItem.data(), static_cast<uint16_t>(MovedItem.size()), Moved);
        Paint();
      }));
      if (Model->rowCount() != N) throw std::runtime_error("model: add");
      FilterModel.push_back(Seconds([&] {
        S.SetFilter(Filter);
        Paint();
      }));
      if (Model->rowCount() != static_cast<int>(W.FilterMatches)) throw std::runtime_error("model: filter");
      S.SetFilter("");
      View.setModel(nullptr);
      Model.reset();
      HeapCounter::Start();
      { TKVXListModel M(&S); }
      HeapCounter::Stop();
      HeapModel = HeapCounter::Peak();
    }
  }

  const Row Rows[] = {{"open, keys shown", Median(OpenStore), Median(OpenModel)},
                      {"add one key", Median(AddStore), Median(AddModel)},
                      {"new filter", Median(FilterStore), Median(FilterModel)}};
  std::printf("\nA list view over a store of %d keys through the item model (median of %d runs)\n\n", N, Runs);
  std::printf("| workload | N | store alone | model and a painted view | model/store |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const Row& R : Rows)
    std::printf("| %s | %d | %s | %s | %.2f |\n", R.Workload, N, Time(R.Store).c_str(), Time(R.Model).c_str(),
                R.Model / R.Store);
  std::printf(
      "\nStore alone: open is SetFileName and GetKeyList (SetFileName alone: %s); add is Add; filter is\n"
      "SetFilter and GetKeyList.\n",
      Time(Median(OpenAlone)).c_str());
  std::printf("Heap while made: GetKeyList's list %lld KiB, the model %lld KiB.\n",
              static_cast<long long>(HeapList / 1024), static_cast<long long>(HeapModel / 1024));
  return 0;
}
