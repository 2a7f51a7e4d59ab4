// The iteration option words: one numbering for the 66 words that the job
// driver keeps (workin.aiopt) and that the average-information iteration
// copies into its own table at entry (AIOPT) and back at exit.  Named
// indexes into a 1-based array ([0] unused).
//
// The words the iteration reads or sets keep the places the iteration's
// table gives them.  The words only the job driver uses (its iteration
// counters, the run state, the "!VCC" mark, the widths of its option
// areas) take places the iteration leaves unused, so that the whole table
// can be handed over without a word meaning two things.
#pragma once

namespace ostrel::iteration_option {

constexpr int kCount = 66;      // words copied in and back
constexpr int kTableSize = 70;  // words of AIOPT

// Words of the iteration.
constexpr int kDebug = 1;            // 0 no trace; 1 trace; other: trace in iteration 1 only
constexpr int kOrderingCode = 2;     // "!EQO"
constexpr int kAiStep = 3;           // passed to the AI-matrix step
constexpr int kProgressLetters = 4;  // 1: progress letters in iteration 1, equation-order file
constexpr int kSolver = 5;           // 0 normal; 1 stop after absorption; 2 after the working
                                     // variates; 3 no scores or update; 4+: iterative solver
                                     // (the job driver sets it from "!BLUP")
constexpr int kUpdateVectorA = 6;    // workspace positions of two vectors of the update
constexpr int kUpdateVectorB = 7;
constexpr int kKnownVariances = 8;        // workspace position of the known variances (0 none)
constexpr int kResidualDfAdjustment = 9;  // start of the residual-df adjustment
constexpr int kFormingResult = 10;        // set from the structure forming; passed to the update
constexpr int kQuadratureBlock = 11;      // workspace position of the quadrature block (0 none)
constexpr int kStepBack = 12;             // step-back test switch; passed to the update
constexpr int kImputation = 13;           // imputation switch (IMPUTE word 1)
constexpr int kSavedDenseBlock = 15;      // workspace position receiving the absorbed dense block
constexpr int kEquationAreaStart = 16;    // set: per-equation area below the node area
constexpr int kNodeAreaStart = 17;        // set: the node-area start
constexpr int kNonPositiveKnown = 18;     // set: count of non-positive known variances
constexpr int kMessageChannel = 19;       // the screen, or the log file
constexpr int kPredictionCount = 20;      // prediction-value count
constexpr int kPredictionControlA = 21;
constexpr int kPredictionControlB = 22;
constexpr int kUpdateStatusA = 23;       // set after the update
constexpr int kPredictionRescaled = 24;  // prediction values rescaled by sigma^2
constexpr int kUpdateStatusB = 25;       // set after the update
constexpr int kUpdateWord26 = 26;
constexpr int kTableDistance = 27;  // distance of the equation table from the free top
constexpr int kNestingSwitch = 28;  // nested-term words of the orderers
constexpr int kNestingFirst = 29;
constexpr int kNestingSecond = 30;
constexpr int kWorkStart = 31;         // set: a start position of the work areas
constexpr int kOrderFileChannel = 32;  // the equation-order file's channel (used above 7;
                                       // 15 in large workspaces)
constexpr int kUpdateWord33 = 33;
constexpr int kImputationSecond = 35;  // IMPUTE word 2
constexpr int kUpdateWord36 = 36;
constexpr int kFormingWord38 = 38;
constexpr int kToleranceFirst = 40;  // absorption pivot tolerances
constexpr int kToleranceLater = 41;
constexpr int kAlgebraicDdf = 42;  // algebraic denominator df (> 0 on)
constexpr int kDdfMainPass = 44;
constexpr int kAbsorptionList = 45;
constexpr int kAbsorbLastCount = 46;     // equations the orderers absorb last: the "!HIGH" list's
constexpr int kAbsorbLastPosition = 47;  // count and integer position
constexpr int kRemovedParameter = 48;    // set: AI index of the parameter removed after the update
constexpr int kResidualColumns = 50;
constexpr int kOutlierG = 51;
constexpr int kOutlierSwitch = 52;
constexpr int kFormingWord55 = 55;
constexpr int kAbsorptionControl = 57;  // rows of the dense block updated together (at least 1)
constexpr int kAiRescaledParameter = 58;
constexpr int kUpdateWord62 = 62;

// Words of the job driver only.
// The widths of the iterations' per-record and per-equation option areas:
// 4 and 3 when the second is positive as the structures are completed,
// else 1 and 1; a positive third adds one more equation vector.
constexpr int kRecordOptionWidth = 37;
constexpr int kEquationOptionWidth = 39;
constexpr int kExtraEquationVector = 43;
constexpr int kIterationCount = 59;  // iterations done, zeroed at the hand-off
constexpr int kRoundCount = 60;      // the second iteration counter, zeroed at the hand-off
constexpr int kHighTermSecond = 61;  // a second count of the "!HIGH" list, 0 at the hand-off
constexpr int kEmOption = 63;        // "!EM" / "!PX"; 5 when not positive
constexpr int kRunState = 64;        // 1 once the driver has handed the run on
constexpr int kVccMark = 65;         // parameters + 1 when "!VCC" lines are announced

}  // namespace ostrel::iteration_option
