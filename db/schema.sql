-- The local door-lock database: the tables the door-lock interface reads and writes.
-- Runs unchanged on SQLite 3 and PostgreSQL. The program never creates tables: an
-- installation ships Client.db made from this file (the build does that), and a shared
-- PostgreSQL database gets its tables by running this file once with psql.
--
-- Date-times are local wall-clock values to the second. SQLite keeps them as the text
-- "yyyy-mm-dd hh:mm:ss" (the declared type gives numeric affinity, which leaves that
-- text as it is); PostgreSQL as timestamp without time zone.

-- One row per room: the start time written on the room's current card, so that copies
-- of the card start at the same time.
CREATE TABLE T_Room (
  RoomNo text,
  LastCheckInTime timestamp
);

CREATE INDEX T_Room_RoomNo ON T_Room (RoomNo);

-- One row per card issue attempt. The interface writes it, and reads it back only to
-- tell a PMS what a card it reads was issued for.
CREATE TABLE T_IssueCardRecord (
  RegisterId text,
  CardNo text,
  RoomNo text,
  CardType integer,
  LastCheckInTime timestamp,
  CheckInTime timestamp,
  CheckOutTime timestamp,
  IsCopy boolean,
  GuestName text,
  OpratingTime timestamp
);
