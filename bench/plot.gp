# Time per frame by stage and level, from the table bench/summarize.sh writes.
#   gnuplot -e "datafile='stages.dat'; outfile='benchmarks.png'" bench/plot.gp
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1500,760 font ",11"
} else {
  set terminal png size 1500,760
}
set output outfile
set title "Corvellanite: CPU time per 720 x 480 frame, median of the repetitions"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [0.5:*]
set ylabel "microseconds per frame (log scale)"
set grid ytics mytics
set key top left
set xtics font ",10" offset 0,-0.5
set bmargin 6
set datafile missing "-"
plot datafile using 2:xtic(1) title "level 0 (plain)" lc rgb "#4477aa", \
     '' using 3 title "level 2, 4-wide (SSE)" lc rgb "#ee6677", \
     '' using 4 title "level 2, 8-wide (AVX2)" lc rgb "#228833", \
     '' using 5 title "one form (plain code); floors" lc rgb "#999999", \
     '' using 6 title "level 0 on its widest double lanes (the plain code's bits)" lc rgb "#ccbb44", \
     '' using 7 title "level 2, 16-wide echo rows (AVX-512)" lc rgb "#aa3377"
