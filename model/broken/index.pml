/* model/check must reject this mutant: it stops on an index out of range,
   a fault of the model, not on a violation of its claim. */
byte a[2];
byte i;
bool bad;

active proctype p() {
#ifdef BROKEN
  i = 2;
  a[i] = 1;
#endif
  bad = false
}

ltl never_bad { [] !bad }
