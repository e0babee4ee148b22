// Time to read a web-page fragment text: a typical drop, and texts built to make the greedy
// patterns backtrack as much as they can, at the size the readers search.
#include "plugins/ZvpluginscommWeb.h"

#include <benchmark/benchmark.h>

namespace {

std::string Header(std::size_t start, std::size_t end) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "Version:0.9\r\nStartHTML:0000000000\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n"
                "SourceURL:http://www.example.com/gallery/page.html\r\n",
                start, end);
  return buf;
}

// A header followed by body; the fragment is the whole body.
std::string Page(const std::string& body) {
  std::size_t h = Header(0, 0).size();
  return Header(h, h + body.size()) + body;
}

std::string Repeat(const std::string& piece, std::size_t bytes) {
  std::string s;
  while (s.size() + piece.size() <= bytes) s += piece;
  return s;
}

void Run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetHTMLDescription(text.c_str()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TypicalDrop(benchmark::State& state) {
  Run(state, Page("<html><head><title>Cats</title></head><body><!--StartFragment-->"
                  "<img alt=\"a cat\" src=\"/p/Cat.JPG\"><!--EndFragment--></body></html>"));
}
BENCHMARK(BM_TypicalDrop);

// Many "img" without a src: every start position scans to the end and back.
void BM_ImgWithoutSrc(benchmark::State& state) {
  Run(state, Page(Repeat("<img alt=x> ", static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_ImgWithoutSrc)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

// A title tag followed by many ">" and no closing tag.
void BM_UnclosedTitle(benchmark::State& state) {
  Run(state, Page("<title>" + Repeat("<b>x</b> ", static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_UnclosedTitle)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Many "<title" openings, each with many ">" after it.
void BM_ManyTitles(benchmark::State& state) {
  Run(state, Page(Repeat("<title>x> ", static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_ManyTitles)->Arg(4 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
