/* model/check must reject this search: it runs past its time limit (the
   self-check gives it 1 s; it has four billion states). */
bool bad;
byte a, b, c, d;

active proctype p() {
  do
  :: a++
  :: b++
  :: c++
  :: d++
  od
}

ltl never_bad { [] !bad }
