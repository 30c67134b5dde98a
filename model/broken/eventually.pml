/* model/check must find that eventually_done fails: only a search for
   acceptance cycles finds it (a safety search reports no error). */
bool done;
bool flip;

active proctype spinner() {
  do
  :: flip = !flip
  od
}

ltl eventually_done { <> done }
