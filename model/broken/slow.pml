/* model/check must reject this search: it runs past its time limit (the
   self-check gives it 1 s; it has four billion states). The counters are
   read where bad is set: without that read, spin 6.5.2's search of the
   model is a single state, and ends at once. */
bool bad;
byte a, b, c, d;

active proctype p() {
  do
  :: a++
  :: b++
  :: c++
  :: d++
  :: a == 255 && b == 255 && c == 255 && d == 255 -> bad = true
  od
}

ltl never_bad { [] !bad }
