/*
 * The spool protocol of zel-hook, as a model for the SPIN model checker.
 *
 * Three hook processes and a companion share one spool directory. Each hook
 * is an event hook (or a permission request that passes through, which
 * publishes the same evt- name) or a permission hook, chosen freely at its
 * start. They all have the tool_use_id X, so event names collide, a second
 * request takes req-X-2.json and a third finds both names taken; the last
 * hook's request may instead have the id X-2, whose own name is the one the
 * retry of X takes, and whose retry is req-X-2-2.json.
 *
 * A hook makes the program's system calls in the program's order
 * (hook/spool/publish.cpp, hook/spool/quota.cpp, hook/spool/read.cpp,
 * hook/relay/*.cpp). A d_step holds at most one system call, plus the
 * bookkeeping that records what the call saw. Calls that change nothing
 * another process can see or that the model holds (reading standard input,
 * lstat of the spool's path, fstat, close, fsync, the clock, nanosleep)
 * stand as comments in their place: as steps they would only add states.
 *
 * Ends. SIGKILL may end a hook at any step. An ending signal (TERM, INT,
 * ...) ends it cleanly, and is blocked from before the creation of a
 * temporary file until that file is named or removed, so it lands between
 * publications or during the poll. A hook is offered an end before each
 * step that changes the spool or its private files; an end before a step
 * that only reads leaves the same files as an end at the choice before it,
 * so it is not offered again. Outside the blocked span an end is taken as
 * clean: there SIGKILL and a signal leave the same files.
 *
 * Private files. A temporary file has a name that only its creator uses, so
 * it is kept in the creator's own variables; its bytes become visible to
 * others only through the link or rename that names it, which carries them
 * into the spool as they were written.
 *
 * Scaled down: the quota is 1; the quota listing reads one entry at a time,
 * in a fixed order (with -DLISTING_ANY_ORDER, in any order: about ten
 * times the states, so it is checked by hand, not by model/check); the
 * deadline of the response poll is a free choice at each clock reading.
 * The time a companion leaves a hook to read its answer is a guard: it
 * removes a response only once no live hook polls for that name (a hook
 * looks every 25 ms, the companion waits seconds).
 *
 * Properties are the ltl blocks at the end; model/check checks each one by
 * name. Mutants of the program and careless companions are -D flags:
 *   NO_TEMP                 publish writes the final name directly
 *   RENAME_REQUEST          a request is published by rename, not by link
 *   NO_UNLINK               the temporary file is not removed on failure
 *   COUNTER_IN_PLACE        dropped is rewritten in place
 *   RETRY_WAITS_ON_ID       after taking req-X-2.json the hook polls res-X.json
 *   QUOTA_STOPS_EARLY       the listing stops one counted entry too soon
 *   SIGNAL_UNBLOCKED        ending signals stay deliverable while a
 *                           temporary file exists
 *   LEAVE_RESPONSE          the companion never removes a response
 *   REMOVE_REQUEST_ON_READ  the companion removes a request once read
 *   REQUEST_BEFORE_RESPONSE the companion removes the request, then the
 *                           response
 *   HOOK_STALLS             the companion removes an answer before the hook
 *                           has looked (a hook stopped, SIGSTOP or SIGTSTP,
 *                           for longer than the companion waits)
 *   KEEP_REQUEST_WHILE_WAITED  with HOOK_STALLS: the companion keeps the
 *                           request until its hook has ended (checked by
 *                           hand: the stronger property 3 then holds)
 */

#define HOOKS 3
#define QUOTA 1

/* Names in the spool directory. */
#define EVT 0     /* evt-PreToolUse-X.json: every event hook writes this name */
#define REQ 1     /* req-X.json */
#define REQ2 2    /* req-X-2.json */
#define REQ22 3   /* req-X-2-2.json */
#define RES 4     /* res-X.json */
#define RES2 5    /* res-X-2.json */
#define RES22 6   /* res-X-2-2.json */
#define DROPPED 7 /* the counter */
#define NAMES 8
#define NONE 255
#define RESPONSE_TO(name) ((name) + 3) /* res-... for req-... */

/* Outcomes of a publication. */
#define WRITTEN 1
#define EXISTS 2
#define FAILED 3

/* Files. Each is created once: hook h's k-th temporary file, or the
   companion's answer to the request that holds `request` (h + 1 of the
   hook that wrote it). 0 stands for no file. */
#define FILE_OF(h, k) (1 + 2 * (h) + (k))
#define ANSWER_FILE(request) (1 + 2 * HOOKS + (request))
#define FILES (2 + 3 * HOOKS)

byte dir[NAMES];         /* the file each name holds */
bool whole[FILES];       /* every byte of the file has been written */
byte data[FILES];        /* event or request: h + 1 of the hook that wrote it;
                            response: the data of the request it answers;
                            counter: its value */
byte written_for[FILES]; /* response: the res- name the companion wrote it for */

/* Bookkeeping for the properties. No process acts on it, except for the
   companion's wait (see above). */
byte running;        /* hooks started and not yet ended */
byte peak;           /* the most hooks ever running at once */
byte holders[3];     /* live hooks that published req-X, req-X-2, req-X-2-2 */
byte polling[3];     /* live hooks that poll res-X, res-X-2, res-X-2-2 */
bool partial_read;   /* a reader found a partial file under a final name */
bool replaced;       /* a request file was replaced */
bool wrong_name;     /* a hook relayed a response written for another name */
bool foreign_answer; /* a hook relayed the answer to another hook's request */
bool torn_counter;   /* a reader found a partial counter */
bool temporary_left; /* a hook ended, and not by SIGKILL, leaving a temporary file */

#define ENTRIES ((dir[EVT] != 0) + (dir[REQ] != 0) + (dir[REQ2] != 0) + (dir[REQ22] != 0))

#if defined(NO_TEMP)
#define IN_PLACE(target) true
#elif defined(COUNTER_IN_PLACE)
#define IN_PLACE(target) ((target) == DROPPED)
#else
#define IN_PLACE(target) false
#endif

#ifdef RENAME_REQUEST
#define EXCLUSIVE false
#else
#define EXCLUSIVE true
#endif

#ifdef RETRY_WAITS_ON_ID
#define POLLED(name) RESPONSE_TO(first)
#else
#define POLLED(name) RESPONSE_TO(name)
#endif

/* A step of a hook, with the ends it may meet just before it: SIGKILL
   while the ending signals are blocked, a clean end otherwise. */
#define STEP(call) \
  if \
  :: call \
  :: blocked -> goto killed \
  :: !blocked -> goto ended \
  fi

/* A request name taken: the hook holds it and will poll for its answer. */
#define TAKE(name) \
  q = name; \
  r = POLLED(name); \
  holders[q - REQ]++; \
  polling[r - RES]++

/* One readdir of the quota listing. The listing stops once the count passes
   the quota (QUOTA_STOPS_EARLY: once it reaches it). */
#ifdef QUOTA_STOPS_EARLY
#define LISTED_ENOUGH (count >= QUOTA)
#else
#define LISTED_ENOUGH (count > QUOTA)
#endif
#define READDIR(name) \
  if \
  :: LISTED_ENOUGH \
  :: else -> \
    if \
    :: dir[name] != 0 -> count++ \
    :: else \
    fi \
  fi

/* publishPieces: `value` written to a fresh temporary file, synced, then
   named `target` by link (exclusive: only if the name is free) or rename
   (replacing it), the temporary name removed. Sets outcome. The ending
   signals are blocked from before the temporary file is created until it
   is named or removed. The mutants that write in place open the final name
   itself and write there. */
inline publish(target, exclusive, k, value) {
  if
  :: IN_PLACE(target) ->
    /* open(target, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC)) */
    STEP(d_step {
      if
      :: exclusive && dir[target] != 0 -> outcome = EXISTS
      :: else ->
        if
        :: dir[target] == 0 -> dir[target] = FILE_OF(h, k)
        :: else
        fi;
        fd = dir[target];
        whole[fd] = false;
        outcome = WRITTEN;
        if
        :: exclusive -> TAKE(target)
        :: else
        fi
      fi
    });
    if
    :: outcome == WRITTEN ->
      STEP(d_step { data[fd] = value; whole[fd] = true }); /* write */
      /* fsync */
      fd = 0 /* close */
    :: else
    fi
  :: else ->
#ifndef SIGNAL_UNBLOCKED
    blocked = true; /* sigprocmask(SIG_BLOCK, the ending signals) */
#endif
    STEP(temporary[k] = true); /* open(temporary, O_CREAT | O_EXCL | O_NOFOLLOW) */
    if
    :: wrote = true  /* write: every byte */
    :: wrote = false /* write fails: disk full, file-size limit */
    fi;
    if
    :: wrote ->
      /* fsync */
      /* close */
      if
      :: exclusive ->
        /* link(temporary, target): EEXIST when the name is taken */
        STEP(d_step {
          if
          :: dir[target] == 0 ->
            dir[target] = FILE_OF(h, k);
            data[FILE_OF(h, k)] = value;
            whole[FILE_OF(h, k)] = wrote;
            outcome = WRITTEN;
            TAKE(target)
          :: else -> outcome = EXISTS
          fi
        });
#ifdef NO_UNLINK
        if
        :: outcome == WRITTEN -> STEP(temporary[k] = false) /* unlink(temporary) */
        :: else
        fi
#else
        STEP(temporary[k] = false) /* unlink(temporary) */
#endif
      :: else ->
        /* rename(temporary, target): replaces whatever the name held */
        STEP(d_step {
          if
          :: target >= REQ && target <= REQ22 ->
            replaced = replaced || dir[target] != 0;
            TAKE(target)
          :: else
          fi;
          dir[target] = FILE_OF(h, k);
          data[FILE_OF(h, k)] = value;
          whole[FILE_OF(h, k)] = wrote;
          temporary[k] = false;
          outcome = WRITTEN
        })
      fi
    :: else ->
      /* close */
#ifndef NO_UNLINK
      STEP(temporary[k] = false); /* unlink(temporary) */
#endif
      outcome = FAILED
    fi;
    blocked = false /* sigprocmask(SIG_SETMASK): a pending signal ends the hook here */
  fi
}

/* A hook that ends: the bookkeeping forgets it, and its variables are reset
   so that ended hooks do not multiply the states. */
#define RELEASE \
  running--; \
  if \
  :: q != NONE -> holders[q - REQ]--; polling[r - RES]-- \
  :: else \
  fi; \
  q = NONE; r = NONE; fd = 0; value = 0; count = 0; outcome = 0; \
  event = false; first = 0; blocked = false; wrote = false; \
  temporary[0] = false; temporary[1] = false

proctype hook(byte h) {
  bool event;        /* an event hook; else a permission hook */
  bool blocked;      /* the ending signals are blocked */
  bool temporary[2]; /* the k-th temporary file exists */
  bool wrote;        /* the last write to a temporary file took every byte */
  byte outcome;      /* of the last publication */
  byte count;        /* of the quota listing */
  byte listed;       /* LISTING_ANY_ORDER: the names the listing returned */
  byte fd;           /* the file open */
  byte value;        /* what was read */
  byte first;        /* a permission hook's req-ID.json */
  byte q = NONE;     /* the request name this hook took */
  byte r = NONE;     /* the response name it polls */

  d_step {
    running++;
    if
    :: running > peak -> peak = running
    :: else
    fi
  };
  if
  :: event = true
  :: first = REQ
  :: h == HOOKS - 1 -> first = REQ2
  fi;
  /* read the payload from standard input */
  /* lstat the way to the spool directory */

  /* The quota: count the evt- and req- entries, one readdir at a time. */
  /* open the directory */
#ifdef LISTING_ANY_ORDER
  do
  :: LISTED_ENOUGH || listed == 15 -> break
  :: else ->
    if
    :: !(listed & 1) -> listed = listed | 1; READDIR(EVT)
    :: !(listed & 2) -> listed = listed | 2; READDIR(REQ)
    :: !(listed & 4) -> listed = listed | 4; READDIR(REQ2)
    :: !(listed & 8) -> listed = listed | 8; READDIR(REQ22)
    fi
  od;
  listed = 0;
#else
  READDIR(EVT);
  READDIR(REQ);
  READDIR(REQ2);
  READDIR(REQ22);
#endif
  /* closedir */
  if
  :: count > QUOTA ->
    /* Dropped: read the counter, then replace it with one more. */
    count = 0;
    fd = dir[DROPPED]; /* open(O_NOFOLLOW | O_NONBLOCK); 0 when missing */
    if
    :: fd != 0 ->
      /* fstat: a regular file of the user */
      d_step {
        if
        :: whole[fd] -> value = data[fd]
        :: else -> torn_counter = true; value = 0
        fi;
        fd = 0
      } /* read, then close */
    :: else -> value = 0
    fi;
    value++;
    publish(DROPPED, false, 0, value);
    goto done
  :: else -> count = 0
  fi;

  if
  :: event ->
    publish(EVT, false, 0, h + 1);
    goto done
  :: else
  fi;

  /* A request: req-ID.json if free, else req-ID-2.json if free, else
     nothing. */
  publish(first, EXCLUSIVE, 0, h + 1);
  if
  :: outcome == EXISTS -> publish(first + 1, EXCLUSIVE, 1, h + 1)
  :: else
  fi;
  if
  :: outcome != WRITTEN -> goto done
  :: else
  fi;

  /* The poll: read the clock, and end past the deadline; else try to open
     the response; if it is not there, sleep and try again. */
poll:
  if
  :: goto done /* clock_gettime: the deadline has passed */
  :: fd = dir[r] /* clock_gettime, then open(O_NOFOLLOW | O_NONBLOCK) */
  fi;
  if
  :: fd != 0 ->
    /* fstat: a regular file of the user */
    d_step {
      if
      :: !whole[fd] -> partial_read = true
      :: else
      fi;
      value = fd;
      fd = 0
    }; /* read, then close */
    d_step {
      if
      :: written_for[value] != RESPONSE_TO(q) -> wrong_name = true
      :: else
      fi;
      if
      :: data[value] != h + 1 -> foreign_answer = true
      :: else
      fi
    }; /* write the response to standard output */
    goto done
  :: else ->
    /* nanosleep */
    goto poll
  fi;

ended:
done:
  atomic {
    if
    :: temporary[0] || temporary[1] -> temporary_left = true
    :: else
    fi;
    RELEASE
  };
  goto finished;
killed:
  atomic { RELEASE };
finished:
  skip
}

/* The companion, as docs/protocol.md tells one to behave. It claims an
   event by renaming it to a private name, reads it, removes it. It keeps a
   request until it has answered it; it answers only a request whose file is
   still there, by writing under a private name and renaming; once the hook
   has had time to read the answer it removes the response, then the
   request. It also reads the counter. Its private files live in its own
   variables. */
active proctype companion() {
  byte claimed; /* the event under the companion's private name */
  byte fd;
  byte got;     /* the request read */
  byte q;       /* its name */

end:
  do
  :: d_step { dir[EVT] != 0; claimed = dir[EVT]; dir[EVT] = 0 }; /* rename(event, private) */
    /* open the private name */
    d_step {
      if
      :: !whole[claimed] -> partial_read = true
      :: else
      fi
    }; /* read */
    /* close */
    claimed = 0 /* unlink the private name */
  :: d_step { dir[DROPPED] != 0; fd = dir[DROPPED] }; /* open */
    d_step {
      if
      :: !whole[fd] -> torn_counter = true
      :: else
      fi;
      fd = 0
    } /* read, then close */
  :: if
    :: dir[REQ] != 0 -> q = REQ
    :: dir[REQ2] != 0 -> q = REQ2
    :: dir[REQ22] != 0 -> q = REQ22
    fi; /* readdir */
    fd = dir[q]; /* open */
    d_step {
      if
      :: !whole[fd] -> partial_read = true
      :: else
      fi;
      got = data[fd];
      fd = 0
    }; /* read, then close */
#ifdef REMOVE_REQUEST_ON_READ
    dir[q] = 0; /* unlink(request) at once */
#else
    if
    :: dir[q] == 0 -> goto forget /* stat: the request is gone, no answer */
    :: else
    fi;
#endif
    /* open(private temporary), write, close */
    d_step {
      dir[RESPONSE_TO(q)] = ANSWER_FILE(got);
      data[ANSWER_FILE(got)] = got;
      written_for[ANSWER_FILE(got)] = RESPONSE_TO(q);
      whole[ANSWER_FILE(got)] = true
    }; /* rename(private temporary, response) */
#ifndef HOOK_STALLS
    /* Seconds pass: every hook that polls this name has read it or ended. */
    polling[RESPONSE_TO(q) - RES] == 0;
#endif
#if defined(REQUEST_BEFORE_RESPONSE)
    dir[q] = 0;              /* unlink(request) */
    dir[RESPONSE_TO(q)] = 0; /* unlink(response) */
#else
#ifndef LEAVE_RESPONSE
    dir[RESPONSE_TO(q)] = 0; /* unlink(response) */
#endif
#ifndef REMOVE_REQUEST_ON_READ
#ifdef KEEP_REQUEST_WHILE_WAITED
    /* The request stays until no hook can be waiting for its answer. */
    holders[q - REQ] == 0;
#endif
    dir[q] = 0; /* unlink(request) */
#endif
#endif
forget:
    atomic { got = 0; q = 0 }
  od
}

init {
  atomic {
    run hook(0);
    run hook(1);
    run hook(2)
  }
}

/* 1. No reader, the companion or a hook, opens a final name and finds a
   partial file: events, requests and responses are read whole. */
ltl whole_files { [] !partial_read }

/* 2. A request file is never replaced, and no two live hooks ever hold the
   same request name. */
ltl requests_unique { [] (!replaced && holders[0] <= 1 && holders[1] <= 1 && holders[2] <= 1) }

/* 3. A permission hook relays only a response that the companion wrote for
   the name of the request that hook published. */
ltl answer_for_name { [] !wrong_name }

/* 3, stronger: a permission hook relays only the answer to its own request.
   This rests on the companion's rules as well as on the program. */
ltl own_answer { [] !foreign_answer }

/* 4. The waiting entries (evt- and req- names) exceed the quota by at most
   the number of hooks that ran at once. */
ltl quota { [] (ENTRIES <= QUOTA + peak) }

/* 5. Whoever reads the counter finds a whole number that a hook wrote. */
ltl counter_whole { [] !torn_counter }

/* 6. A hook that ends, and not by SIGKILL, leaves no temporary file. */
ltl no_temporary_left { [] !temporary_left }
